// @vitest-environment node
import { describe, expect, it } from "vitest";
import { eachTestInTimeZone } from "../shell/testTimeZone";
import { defaultScheduledTime, firstFrameDataUrl, manualPostId, platformsForKind, readyForCaption, readyToSave, scheduledAtUtc, withManualPlatform } from "./manualPost";

const uuid = "1B2C3D4E-aaaa-bbbb-cccc-000000000000";
const now = 1_750_000_000_000;

describe("post id", () => {
  it.each([
    ["norbia", `manual-norbia-${now.toString(36)}-1b2c3d4e`],
    ["shop-", `manual-shop-${now.toString(36)}-1b2c3d4e`],
    ["a".repeat(47) + "--b" + "c".repeat(10), `manual-${"a".repeat(47)}-${now.toString(36)}-1b2c3d4e`],
    ["x".repeat(60), `manual-${"x".repeat(48)}-${now.toString(36)}-1b2c3d4e`],
  ])("for %s", (slug, id) => {
    expect(manualPostId(slug, now, uuid)).toBe(id);
  });

  it("differs between two attempts", () => {
    expect(manualPostId("norbia")).not.toBe(manualPostId("norbia"));
  });
});

describe("platforms by kind", () => {
  it.each([
    [["instagram"], "text", ["threads"]],
    [["instagram", "facebook"], "text", ["facebook"]],
    [["threads", "instagram", "facebook"], "text", ["threads", "facebook"]],
    [["facebook"], "video", ["facebook"]],
  ] as const)("%j for %s gives %j", (platforms, kind, expected) => {
    expect(platformsForKind(platforms, kind)).toEqual(expected);
  });

  it("appends a ticked platform and removes an unticked one", () => {
    expect(withManualPlatform(["threads"], "instagram", true)).toEqual(["threads", "instagram"]);
    expect(withManualPlatform(["threads", "instagram"], "threads", false)).toEqual(["instagram"]);
    expect(withManualPlatform(["threads"], "threads", true)).toEqual(["threads"]);
  });
});

describe("readiness", () => {
  const source = { path: "/a.mp4", kind: "video", contentType: "video/mp4", fileName: "a.mp4", frames: [] };
  const base = { kind: "text" as const, text: "本文", source: undefined, platforms: ["threads" as const], title: "題", caption: "本文", scheduledAt: "2025-03-02T18:00" };

  it.each([
    [{}, true, true],
    [{ text: "  \n " }, false, false],
    [{ platforms: [] }, false, false],
    [{ kind: "video" as const }, false, false],
    [{ kind: "video" as const, source }, true, true],
    [{ title: "  " }, true, false],
    [{ caption: "" }, true, false],
    [{ scheduledAt: "" }, true, false],
  ])("%o: caption %s, save %s", (change, caption, save) => {
    const input = { ...base, ...change };
    expect([readyForCaption(input), readyToSave(input)]).toEqual([caption, save]);
  });
});

describe("scheduled time", () => {
  eachTestInTimeZone("Asia/Tokyo");

  it("defaults to tomorrow at 18:00, across a month end", () => {
    expect(defaultScheduledTime(new Date("2025-03-31T20:00:00+09:00"))).toBe("2025-04-01T18:00");
    expect(defaultScheduledTime(new Date("2025-12-31T23:59:00+09:00"))).toBe("2026-01-01T18:00");
  });

  it("sends the local time as UTC with milliseconds", () => {
    expect(scheduledAtUtc("2025-03-02T18:00")).toBe("2025-03-02T09:00:00.000Z");
    expect(scheduledAtUtc("2025-03-02T08:30")).toBe("2025-03-01T23:30:00.000Z");
    expect(scheduledAtUtc("2025-03-02 18:00")).toBeUndefined();
    expect(scheduledAtUtc("2025-02-30T18:00")).toBeUndefined();
    expect(scheduledAtUtc("2025-13-01T18:00")).toBeUndefined();
  });
});

describe("first still", () => {
  it("becomes a JPEG data address only when it is Base64", () => {
    expect(firstFrameDataUrl([{ name: "preview-1.jpg", mimeType: "text/html", dataBase64: "/9j/4AA=" }])).toBe("data:image/jpeg;base64,/9j/4AA=");
    expect(firstFrameDataUrl([{ name: "x", mimeType: "image/jpeg", dataBase64: 'abc"><script>' }])).toBeUndefined();
    expect(firstFrameDataUrl([])).toBeUndefined();
  });
});
