// @vitest-environment node
import { describe, expect, it } from "vitest";
import { eachTestInTimeZone } from "../shell/testTimeZone";
import {
  buildApproval,
  buildPostInput,
  checkBeforeSave,
  countPosts,
  editorHasChanges,
  initialEditorFields,
  platformChoices,
  platformTexts,
  readyPlatformNames,
  togglePlatform,
} from "./postRules";
import type { ProjectSessionView, StudioPost } from "./types";

const post = (overrides: Partial<StudioPost> = {}): StudioPost => ({
  id: "post-1",
  title: "初日",
  common_caption: "本文",
  platforms: ["threads", "facebook"],
  platform_overrides: { threads: "スレッド用" },
  media_ids: ["m1"],
  status: "draft",
  current_revision: 2,
  updated_at: "2026-09-01T00:00:00Z",
  ...overrides,
});

describe("platform choices", () => {
  const ALL = ["facebook", "instagram", "threads"];
  it.each([
    [
      "all ready, no media",
      ALL,
      [],
      false,
      [
        ["接続済み", false],
        ["素材を追加すると選択できます", true],
        ["接続済み", false],
      ],
    ],
    [
      "all ready, media attached",
      ALL,
      [],
      true,
      [
        ["接続済み", false],
        ["接続済み", false],
        ["接続済み", false],
      ],
    ],
    [
      "instagram not connected",
      ["facebook", "threads"],
      [],
      true,
      [
        ["接続済み", false],
        ["企業側で未接続", true],
        ["接続済み", false],
      ],
    ],
    [
      "threads selected but no longer ready",
      ["facebook"],
      ["threads"],
      false,
      [
        ["接続済み", false],
        ["企業側で未接続", true],
        ["企業側で未接続", true],
      ],
    ],
  ] as const)("%s", (_case, ready, selected, media, expected) => {
    const choices = platformChoices(ready, selected, media);
    expect(choices.map((choice) => choice.platform)).toEqual(ALL);
    expect(choices.map((choice) => [choice.note, choice.disabled])).toEqual(expected);
  });

  it("keeps a selected platform that is no longer ready selected and fixed", () => {
    const threads = platformChoices(["facebook"], ["threads"], false)[2];
    expect(threads).toMatchObject({ selected: true, disabled: true, ready: false });
  });

  it("adds at the end and removes in place", () => {
    expect(togglePlatform(["threads"], "facebook")).toEqual(["threads", "facebook"]);
    expect(togglePlatform(["threads", "facebook"], "threads")).toEqual(["facebook"]);
  });

  it("reads the ready platforms from the session in its order", () => {
    const session = {
      platforms: [
        { platform: "threads", connection_status: "ready" },
        { platform: "instagram", connection_status: "pending" },
        { platform: "facebook", connection_status: "ready" },
        null,
      ],
    } as unknown as ProjectSessionView;
    expect(readyPlatformNames(session)).toEqual(["threads", "facebook"]);
    expect(readyPlatformNames({ platforms: {} } as ProjectSessionView)).toEqual([]);
  });
});

describe("editor fields", () => {
  it("starts a new draft on the ready platforms without instagram", () => {
    expect(initialEditorFields(undefined, ["facebook", "instagram", "threads"])).toEqual({
      title: "",
      caption: "",
      selected: ["facebook", "threads"],
      overrides: {},
      mediaIds: [],
    });
  });

  it("starts an existing post from its own values, tolerating missing ones", () => {
    expect(initialEditorFields(post(), [])).toMatchObject({ selected: ["threads", "facebook"], mediaIds: ["m1"] });
    expect(initialEditorFields(post({ title: null, platform_overrides: null, media_ids: null }), [])).toMatchObject({
      title: "",
      overrides: {},
      mediaIds: [],
    });
  });

  it.each([
    [[], [], "投稿先を1つ以上選んでください"],
    [["facebook", "instagram"], [], "instagram_media_required"],
    [["facebook", "instagram"], ["m1"], null],
    [["threads"], [], null],
  ])("checks %j with media %j before saving", (selected, mediaIds, message) => {
    expect(checkBeforeSave({ selected, mediaIds })?.message ?? null).toBe(message);
  });

  it("builds the save body with trimmed title and caption and overrides as typed", () => {
    const body = buildPostInput({
      title: "  ",
      caption: "  本文です \n",
      selected: ["threads"],
      overrides: { facebook: "", threads: "  そのまま  " },
      mediaIds: ["m2"],
    });
    expect(JSON.stringify(body)).toBe(
      '{"commonCaption":"本文です","platformOverrides":{"facebook":"","threads":"  そのまま  "},"platforms":["threads"],"mediaIds":["m2"]}',
    );
    expect(Object.keys(buildPostInput({ title: " 題 ", caption: "x", selected: [], overrides: {}, mediaIds: [] }))).toEqual([
      "title",
      "commonCaption",
      "platformOverrides",
      "platforms",
      "mediaIds",
    ]);
  });
});

describe("approval body", () => {
  eachTestInTimeZone("Asia/Tokyo");

  const confirmations = {
    targetsAndContent: true,
    rightsAndConsent: true,
    privacyAndConfidentiality: true,
    prohibitedExpressions: true,
  };

  it("sends null for posting now, whatever the time field holds", () => {
    expect(buildApproval("now", "")).toEqual({ scheduledAtUtc: null, confirmations });
  });

  it("sends a booking in UTC with milliseconds", () => {
    expect(JSON.stringify(buildApproval("scheduled", "2026-09-04T10:30"))).toBe(
      `{"scheduledAtUtc":"2026-09-04T01:30:00.000Z","confirmations":${JSON.stringify(confirmations)}}`,
    );
  });

  it("refuses an empty booking time", () => {
    expect(() => buildApproval("scheduled", "")).toThrow();
  });

  it.each([
    ["18:15", false],
    ["18:00", true],
    ["18:30", true],
    ["18:29", false],
    ["18:30:01", false],
  ])("books %s only on the hour or half hour, before anything is sent", (time, accepted) => {
    const build = () => buildApproval("scheduled", `2026-09-04T${time}`);
    if (accepted) expect(build().scheduledAtUtc).toMatch(/:(00|30):00\.000Z$/);
    else expect(build).toThrow("invalid_schedule_slot");
  });
});

describe("leaving the editor", () => {
  const initial = initialEditorFields(post(), ["facebook", "threads"]);
  it.each([
    ["nothing changed", {}, false, false],
    ["a file uploaded", {}, true, true],
    ["the title typed", { title: "初日!" }, false, true],
    ["the caption typed", { caption: "本文 " }, false, true],
    ["a platform cleared", { selected: ["threads"] }, false, true],
    ["the platforms reordered", { selected: ["facebook", "threads"] }, false, true],
    ["an override typed", { overrides: { threads: "スレッド用", facebook: "FB" } }, false, true],
    ["an empty override opened", { overrides: { threads: "スレッド用", facebook: "" } }, false, false],
  ])("asks when %s: %s", (_case, change, uploaded, asks) => {
    expect(editorHasChanges(initial, { ...initial, ...change }, uploaded)).toBe(asks);
  });
});

describe("platformTexts", () => {
  it("gives each platform its own text, else the common caption", () => {
    expect(platformTexts(post({ platform_overrides: { threads: "スレッド用", facebook: "  " } }))).toEqual([
      { platform: "threads", text: "スレッド用" },
      { platform: "facebook", text: "本文" },
    ]);
    expect(platformTexts({ platforms: ["facebook"], platform_overrides: null, common_caption: "本文" })).toEqual([{ platform: "facebook", text: "本文" }]);
  });
});

describe("countPosts", () => {
  it("counts drafts, bookings and publications by status", () => {
    const statuses = ["draft", "draft", "approved", "scheduled", "dispatching", "published", "partial", "failed", "held"];
    expect(countPosts(statuses.map((status, index) => post({ id: String(index), status })))).toEqual({
      drafts: 2,
      booked: 3,
      published: 2,
    });
  });
});
