// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { PickedSource } from "./manualPost";
import { initialManualPostState, type ManualPostAction, manualPostReducer, type ManualPostState } from "./manualPostSteps";

const fresh = initialManualPostState("2026-12-17T18:00");
const picked = { kind: "video", fileName: "clip.mp4", contentType: "video/mp4", frames: [], path: "/home/user/clip.mp4" } as unknown as PickedSource;
const captioned: ManualPostState = { ...fresh, source: picked, title: "題", caption: "本文", error: "前の失敗", platforms: ["instagram", "facebook"] };

describe("manual post steps", () => {
  const table: [string, ManualPostState, ManualPostAction, Partial<ManualPostState>][] = [
    [
      "another kind drops the source, the caption and the error",
      captioned,
      { type: "kindChosen", kind: "image" },
      { kind: "image", source: undefined, title: "", caption: "", error: undefined, platforms: ["instagram", "facebook"] },
    ],
    ["text leaves Instagram out", captioned, { type: "kindChosen", kind: "text" }, { kind: "text", platforms: ["facebook"] }],
    ["text with Instagram alone goes to Threads", fresh, { type: "kindChosen", kind: "text" }, { platforms: ["threads"] }],
    [
      "edited text drops the caption written for the old",
      { ...captioned, kind: "text" },
      { type: "textEdited", text: "新しい文章" },
      { text: "新しい文章", title: "", caption: "", source: picked },
    ],
    ["a free field changes alone", captioned, { type: "edited", field: "caption", value: "直した本文" }, { caption: "直した本文", title: "題", error: "前の失敗" }],
    ["the schedule changes alone", captioned, { type: "edited", field: "scheduledAt", value: "2026-12-20T09:30" }, { scheduledAt: "2026-12-20T09:30", caption: "本文" }],
    ["a platform is ticked on", fresh, { type: "platformTicked", platform: "threads", ticked: true }, { platforms: ["instagram", "threads"] }],
    ["a platform is ticked off", captioned, { type: "platformTicked", platform: "instagram", ticked: false }, { platforms: ["facebook"] }],
    ["an action starts busy without the old error", captioned, { type: "started", busy: "caption" }, { busy: "caption", error: undefined }],
    ["a file pick starts idle until a file is chosen", captioned, { type: "started" }, { busy: "none", error: undefined }],
    ["the chosen file is prepared", fresh, { type: "previewing" }, { busy: "preview" }],
    [
      "a prepared file replaces the source and drops the caption",
      captioned,
      { type: "previewed", source: { ...picked, fileName: "new.mp4" } },
      { source: { ...picked, fileName: "new.mp4" }, title: "", caption: "" },
    ],
    [
      "the AI's caption fills title and caption",
      { ...fresh, busy: "caption" },
      { type: "captioned", title: "AI題", caption: "AI本文" },
      { title: "AI題", caption: "AI本文", busy: "caption" },
    ],
    ["a failure is shown", { ...fresh, busy: "save" }, { type: "failed", message: "保存できません" }, { error: "保存できません", busy: "save" }],
    ["a settled action is idle again and keeps its error", { ...captioned, busy: "save" }, { type: "settled" }, { busy: "none", error: "前の失敗" }],
  ];

  it.each(table)("%s", (_name, state, action, expected) => {
    expect(manualPostReducer(state, action)).toMatchObject(expected);
  });

  it("starts on a video for Instagram at the given time, idle and empty", () => {
    expect(fresh).toEqual({ kind: "video", text: "", guidance: "", platforms: ["instagram"], scheduledAt: "2026-12-17T18:00", title: "", caption: "", busy: "none" });
  });
});
