// Public profile addresses of an account and the account the profiles view shows.
import type { AccountDefinition } from "../accounts/types";
import { metaBusinessLinkOf } from "./metaBusiness";

export const futurePlatformCards = Object.freeze([
  { id: "x", label: "X", mark: "𝕏" },
  { id: "youtube_shorts", label: "YouTube Shorts", mark: "▶" },
  { id: "tiktok", label: "TikTok", mark: "♪" },
] as const);

export const META_APPS_URL = "https://developers.facebook.com/apps/";
/** What the Meta tool listens on for the OAuth answer when it does not say. */
export const DEFAULT_META_REDIRECT_URI = "http://localhost:57223/callback";

const hosts: Readonly<Record<string, string>> = {
  facebook: "https://www.facebook.com",
  instagram: "https://www.instagram.com",
  threads: "https://www.threads.net",
  x: "https://x.com",
  tiktok: "https://www.tiktok.com",
  youtube_shorts: "https://www.youtube.com",
};

function nonEmpty(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

/**
 * The account's public profile address on the platform, or undefined. A profile `url` of the
 * catalog wins as it stands (callers still pass it through the http(s) link rule); otherwise the
 * address is built from the Business Suite link or the profile's user name.
 */
export function platformProfileUrl(account: AccountDefinition, platform: string): string | undefined {
  const profile = account.platformProfiles?.[platform];
  const url = nonEmpty(profile?.url);
  if (url !== undefined) return url;
  const link = metaBusinessLinkOf(account);
  const username = nonEmpty(profile?.username);
  const host = hosts[platform];
  switch (platform) {
    case "facebook":
      return link ? `${host}/${link.assetId}` : undefined;
    case "instagram": {
      const name = link?.instagramUsername ?? username;
      return name === undefined ? undefined : `${host}/${name}/`;
    }
    case "threads": {
      const name = link?.threadsUsername ?? username;
      return name === undefined ? undefined : `${host}/@${name}`;
    }
    case "x":
      return username === undefined ? undefined : `${host}/${username}`;
    case "tiktok":
      return username === undefined ? undefined : `${host}/@${username}`;
    case "youtube_shorts":
      return username === undefined ? undefined : `${host}/@${username}/shorts`;
    default:
      return undefined;
  }
}

/**
 * The account as the view shows it: when the catalog's Business Suite link lacks the Instagram
 * name and a connection check reported one, that name fills the gap.
 */
export function shownProfileAccount<A extends AccountDefinition>(account: A, verifiedIgUsername: unknown): A {
  const link = metaBusinessLinkOf(account);
  if (link === undefined || link.instagramUsername !== undefined) return account;
  if (typeof verifiedIgUsername !== "string" || verifiedIgUsername === "") return account;
  return { ...account, metaBusiness: { ...account.metaBusiness, instagramUsername: verifiedIgUsername } };
}
