// What the posting views read of an account of the catalog. The type is structural and loose where
// the catalog is outside our control: a `metaBusiness` entry is checked member by member before a
// view builds addresses from it.

export type AccountType = "A" | "B" | "C";

export interface PlatformProfile {
  username?: string;
  url?: string;
}

export interface PostingAccount {
  slug: string;
  displayName: string;
  /** "active" marks an account in operation. */
  status: string;
  /** A short text shown as the account's mark. */
  icon: string;
  accountType?: AccountType;
  app?: { tabs?: { script?: { enabled?: unknown } } };
  metaBusiness?: { [member: string]: unknown };
  platformProfiles?: { [platform: string]: PlatformProfile };
}

export interface MetaBusinessLink {
  businessId: string;
  assetId: string;
  facebookPageName?: string;
  instagramUsername?: string;
  threadsUsername?: string;
}

export const accountTypeLabels: Readonly<Record<AccountType, string>> = Object.freeze({
  A: "AI完全自動生成",
  B: "AI原稿・編集＋人による撮影",
  C: "Soul固定世界でAI生成",
});

/** The stated type, else B for an account whose script tab is on (people film it), else A. */
export function accountTypeOf(account: PostingAccount): AccountType {
  if (account.accountType !== undefined) return account.accountType;
  return account.app?.tabs?.script?.enabled === true ? "B" : "A";
}

/** The account's Business Suite link when it names both a business and an asset; else undefined. */
export function metaBusinessLinkOf(account: PostingAccount | undefined): MetaBusinessLink | undefined {
  const link = account?.metaBusiness;
  if (link === undefined || link === null || typeof link !== "object") return undefined;
  const { businessId, assetId } = link;
  if (typeof businessId !== "string" || typeof assetId !== "string") return undefined;
  const result: MetaBusinessLink = { businessId, assetId };
  for (const name of ["facebookPageName", "instagramUsername", "threadsUsername"] as const) {
    const value = link[name];
    if (typeof value === "string" && value !== "") result[name] = value;
  }
  return result;
}
