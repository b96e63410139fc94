// The records of the native library commands as the workspace reads them. Members the views never
// read are kept loosely typed: the native side owns their shape.

export type AccountType = "A" | "B" | "C";

export interface AccountTabConfig {
  enabled: boolean;
  [key: string]: unknown;
}

export interface AccountAppConfig {
  schemaVersion: number;
  tabs: { script: AccountTabConfig; insights: AccountTabConfig };
}

export interface AccountDefinition {
  slug: string;
  displayName: string;
  /** "active" marks an account in operation; the workspace offers only those. */
  status: string;
  icon: string;
  accountType?: AccountType;
  appConfig?: string;
  enabledAssetTypes: string[];
  app?: AccountAppConfig;
  metaBusiness?: Record<string, unknown>;
  platformProfiles?: Record<string, { username?: string; url?: string }>;
}

export interface AccountsProbe {
  root: string;
  accounts: AccountDefinition[];
}

export interface ValidationIssue {
  code: string;
  message: string;
  assetId?: string;
  path?: string;
  field?: string;
}

export interface LibraryHealth {
  ok: boolean;
  assetCount: number;
  validatedAt: string;
  errors: ValidationIssue[];
}

export interface AssetChecksum {
  algorithm: string;
  value: string;
}

export interface AssetProvenance {
  sourceType: string;
  source: string;
  licenseStatus: string;
  creator?: string;
  license?: string;
  landingUrl?: string;
  [key: string]: unknown;
}

export interface AssetOrigin {
  account: string;
  episodeIds: string[];
  [key: string]: unknown;
}

export interface AssetCollection {
  pattern: string;
  frameCount: number;
  duplicateContentAllowed: boolean;
}

export interface AssetRecord {
  schemaVersion: number;
  id: string;
  label: string;
  description: string;
  type: string;
  /** Public path: "/" then the path below the root's public directory. */
  path: string;
  accountScopes: string[];
  tags: string[];
  recommendedUses: string[];
  avoidUses: string[];
  aliases: string[];
  /** A generic JSON value written at registration; read defensively. */
  technical: unknown;
  provenance: AssetProvenance;
  origin: AssetOrigin;
  checksum: AssetChecksum;
  collection?: AssetCollection;
  /** Canonical absolute path of the file a preview may show, or null when there is none. */
  previewPath: string | null;
  metadataPath: string;
  metadataVersion: string | null;
  [key: string]: unknown;
}

export type SearchAudience = "common" | "brand";

export interface AssetSearchQuery {
  audience: SearchAudience;
  page: number;
  pageSize?: number;
  keyword: string;
  account?: string;
  assetType?: string;
}

export interface AssetSearchPage {
  items: AssetRecord[];
  total: number;
  page: number;
  pageSize: number;
}

export type LibraryView = "library" | "brand" | "templates" | "identities" | "insights" | "manual" | "calendar" | "profiles";
