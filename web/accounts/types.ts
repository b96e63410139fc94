// The account records of the catalog as the workspace's views read them. Members the views never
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
  platformProfiles?: Record<string, { username?: string; url?: string; notes?: string }>;
}

export interface AccountsProbe {
  root: string;
  accounts: AccountDefinition[];
}
