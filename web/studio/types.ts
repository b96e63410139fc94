// Records of the project service as the studio reads them. The posts and the project use the
// service's snake_case keys; the device, the targets' error text, the media list and analytics
// arrive in camelCase. Everything is optional where the service may leave it out.

export type PlatformName = "facebook" | "instagram" | "threads";

export interface StudioProject {
  name?: string | null;
  description?: string | null;
  starts_at?: string | null;
  ends_at?: string | null;
}

export interface StudioDevice {
  anonymousLabel?: string | null;
}

export interface ProjectPlatform {
  platform?: string;
  connection_status?: string;
}

export interface ProjectSessionView {
  projectId: string;
  joinedAt?: string;
  available: boolean;
  project: StudioProject | null;
  device: StudioDevice | null;
  platforms: unknown;
  errorCode?: string | null;
}

export interface JoinedProject {
  projectId: string;
  expiresAt: string;
  project: unknown;
  device: unknown;
}

export interface ProjectApiResponse {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  body: number[];
}

export interface UploadedMedia {
  id: string;
  fileName: string;
  contentType: string;
  sizeBytes: number;
}

export interface StudioPostTarget {
  platform: string;
  status: string;
  lastErrorMessage?: string | null;
}

export interface StudioPost {
  id: string;
  title?: string | null;
  common_caption: string;
  platforms: string[];
  platform_overrides?: Record<string, string> | null;
  media_ids?: string[] | null;
  status: string;
  current_revision: number;
  updated_at: string;
  scheduled_at_utc?: string | null;
  targets?: StudioPostTarget[] | null;
}

export interface StudioPostInput {
  title?: string;
  commonCaption: string;
  platformOverrides: Record<string, string>;
  platforms: string[];
  mediaIds: string[];
}

export interface PostConfirmations {
  targetsAndContent: boolean;
  rightsAndConsent: boolean;
  privacyAndConfidentiality: boolean;
  prohibitedExpressions: boolean;
}

export interface PostApproval {
  scheduledAtUtc: string | null;
  confirmations: PostConfirmations;
}

export interface SharedMediaItem {
  id: string;
  fileName: string;
  contentType: string;
  sizeBytes: number;
  source: string;
}

export interface AnalyticsSnapshot {
  id: string;
  kind: string;
  platform: string;
  observedAt: string;
  facts?: { value?: Record<string, unknown> | null } | null;
}

export interface AnalyticsSuggestion {
  id: string;
  generatedAt: string;
  inference?: { summary?: string | null } | null;
}

export interface AnalyticsReport {
  snapshots?: AnalyticsSnapshot[] | null;
  suggestions?: AnalyticsSuggestion[] | null;
}

export type StudioSection = "home" | "drafts" | "materials" | "scheduled" | "analytics";

/** What the post editor holds open: nothing, a new draft, or an existing post. */
export type EditingValue = null | "new" | StudioPost;
