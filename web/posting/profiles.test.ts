// @vitest-environment node
import { describe, expect, it } from "vitest";
import { metaBusinessLinkOf } from "./metaBusiness";
import { platformProfileUrl, shownProfileAccount } from "./profiles";
import { account } from "./testPosting";

const linked = account("norbia", {
  metaBusiness: { businessId: "b1", assetId: "1234", instagramUsername: "norbia.ig", threadsUsername: "norbia.th" },
  platformProfiles: {
    instagram: { username: "ignored" },
    x: { url: "https://x.com/norbia_official" },
    tiktok: { username: "norbia.tt" },
    youtube_shorts: { username: "norbiaYT" },
  },
});
const bare = account("bare", {
  platformProfiles: { instagram: { username: "bare.ig" }, threads: { username: "bare.th" }, x: { username: "bare_x" } },
});

describe("platform profile addresses", () => {
  it.each([
    [linked, "facebook", "https://www.facebook.com/1234"],
    [linked, "instagram", "https://www.instagram.com/norbia.ig/"],
    [linked, "threads", "https://www.threads.net/@norbia.th"],
    [linked, "x", "https://x.com/norbia_official"],
    [linked, "tiktok", "https://www.tiktok.com/@norbia.tt"],
    [linked, "youtube_shorts", "https://www.youtube.com/@norbiaYT/shorts"],
    [bare, "facebook", undefined],
    [bare, "instagram", "https://www.instagram.com/bare.ig/"],
    [bare, "threads", "https://www.threads.net/@bare.th"],
    [bare, "x", "https://x.com/bare_x"],
    [bare, "tiktok", undefined],
    [bare, "youtube_shorts", undefined],
    [bare, "myspace", undefined],
  ])("%# %s on %s", (subject, platform, expected) => {
    expect(platformProfileUrl(subject, platform)).toBe(expected);
  });

  it("takes a profile url as it stands, even one that is no web address", () => {
    expect(platformProfileUrl(account("a", { platformProfiles: { threads: { url: "javascript:alert(1)", username: "x" } } }), "threads")).toBe("javascript:alert(1)");
  });
});

describe("shown account", () => {
  const withoutIg = account("norbia", { metaBusiness: { businessId: "b1", assetId: "a1" } });

  it("fills a missing Instagram name from the connection check and keeps a stated one", () => {
    expect(metaBusinessLinkOf(shownProfileAccount(withoutIg, "checked.ig"))?.instagramUsername).toBe("checked.ig");
    expect(shownProfileAccount(withoutIg, undefined)).toBe(withoutIg);
    expect(shownProfileAccount(linked, "checked.ig")).toBe(linked);
    expect(shownProfileAccount(bare, "checked.ig")).toBe(bare);
  });

  it("reads a Business Suite link only with both ids as texts", () => {
    expect(metaBusinessLinkOf(account("a", { metaBusiness: { businessId: "b", assetId: 7 } }))).toBeUndefined();
    expect(metaBusinessLinkOf(account("a", { metaBusiness: { businessId: "b", assetId: "c", threadsUsername: 3 } }))).toEqual({
      businessId: "b",
      assetId: "c",
    });
  });
});
