// The records of the native library commands as the workspace reads them. Members the views never
// read are kept loosely typed: the native side owns their shape.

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

/** One asset as its sidecar and the catalog hold it; further keys are kept as read. */
export interface AssetMetadata {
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
  [key: string]: unknown;
}

/** One asset as the library commands hand it to the page: its metadata and where its files are. */
export interface AssetRecord extends AssetMetadata {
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

/** The error record of the library commands, as the bridge hands it to the page. */
export interface LibraryError {
  code: string;
  message: string;
  path?: string;
  assetId?: string;
  field?: string;
}

export interface RegistrationInput {
  sourcePath: string;
  type: string;
  filename: string;
  label: string;
  description: string;
  accountScopes: string[];
  tags: string[];
  recommendedUses: string[];
  avoidUses: string[];
  aliases: string[];
  provenance: AssetProvenance;
  origin: AssetOrigin;
}

/** What a merge into the duplicate would add to each of its lists. */
export interface RegistrationMergeDiff {
  accountScopes: string[];
  tags: string[];
  recommendedUses: string[];
  avoidUses: string[];
  aliases: string[];
}

export interface RegistrationPreflight {
  checksum: AssetChecksum;
  catalogVersion: string;
  technical: unknown;
  proposedId: string;
  proposedPath: string;
  proposedMetadata: AssetMetadata;
  duplicate: AssetMetadata | null;
  idConflict: AssetMetadata | null;
  pathConflict: AssetMetadata | null;
  /** null when there is no duplicate to merge into. */
  mergeDiff?: RegistrationMergeDiff | null;
}

export interface RegistrationResult {
  deduplicated: boolean;
  metadata: AssetMetadata;
  assetCount: number;
}

/** Only the members that change; an absent member is left as it is. */
export interface AssetMetadataPatch {
  label?: string;
  description?: string;
  accountScopes?: string[];
  tags?: string[];
  recommendedUses?: string[];
  avoidUses?: string[];
  aliases?: string[];
  provenance?: AssetProvenance;
  origin?: AssetOrigin;
}

export interface UpdateAssetResult {
  metadata: AssetMetadata;
  metadataVersion: string;
  assetCount: number;
}
