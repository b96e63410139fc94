// The Business Suite link of an account as the posting views read it. The catalog is outside our
// control, so the entry is checked member by member before a view builds addresses from it.
import type { AccountDefinition } from "../accounts/types";

export interface MetaBusinessLink {
  businessId: string;
  assetId: string;
  facebookPageName?: string;
  instagramUsername?: string;
  threadsUsername?: string;
}

/** The account's Business Suite link when it names both a business and an asset; else undefined. */
export function metaBusinessLinkOf(account: Pick<AccountDefinition, "metaBusiness"> | undefined): MetaBusinessLink | undefined {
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
