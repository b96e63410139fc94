// @vitest-environment node
// Pure functions: no document needed.
import { describe, expect, it } from "vitest";
import { adjustablePropertiesFor } from "./adjustableProperties";
import type { BlueprintKind } from "./types";

const timing = ["timing.startMs", "timing.endMs", "durationMode"];
const audio = ["sourceRole", "gainDb", "fadeInMs", "fadeOutMs", "loop", "ducking", "playbackRate", "pan"].map((m) => `audio.${m}`);
const video = ["sourceRole", "shotType", "transitionIn", "transitionOut", "motion", "cropMode", "playbackRate", "opacity"].map((m) => `video.${m}`);

describe("adjustablePropertiesFor", () => {
  it.each<[BlueprintKind, number]>([
    ["text", 3 + 39 + 4],
    ["sticker", 3 + 27],
    ["effect", 3 + 16],
    ["overlay", 3 + 6],
    ["main-video", 3 + 8],
    ["b-roll", 3 + 8],
    ["speech", 3 + 4 + 8],
    ["bgm", 3 + 8],
    ["se", 3 + 8],
  ])("%s offers %d paths, timing first, none twice", (kind, count) => {
    const paths = adjustablePropertiesFor(kind);
    expect(paths).toHaveLength(count);
    expect(new Set(paths).size).toBe(count);
    expect(paths.slice(0, 3)).toEqual(timing);
  });

  it("lists each kind's paths in record order", () => {
    const text = adjustablePropertiesFor("text");
    expect(text.slice(3, 8)).toEqual(["text.content", "text.fontFamily", "text.fontSizePx", "text.fontWeight", "text.fontStyle"]);
    expect(text.slice(-5)).toEqual([
      "text.effectStack",
      "textCapacity.maxCharacters",
      "textCapacity.maxCharactersPerLine",
      "textCapacity.maxLines",
      "textCapacity.preferredCharacters",
    ]);
    expect(adjustablePropertiesFor("sticker").slice(3, 6)).toEqual(["sticker.contentType", "sticker.shape", "sticker.assetRef"]);
    expect(adjustablePropertiesFor("sticker").at(-1)).toBe("sticker.sides");
    expect(adjustablePropertiesFor("effect").slice(3, 5)).toEqual(["effect.presetIds", "effect.target"]);
    expect(adjustablePropertiesFor("effect").at(-1)).toBe("effect.searchableTags");
    expect(adjustablePropertiesFor("overlay").slice(3)).toEqual(["effectType", "opacity", "intensity", "color", "blurPx", "blendMode"].map((m) => `overlay.${m}`));
    expect(adjustablePropertiesFor("b-roll").slice(3)).toEqual(video);
    expect(adjustablePropertiesFor("speech").slice(3)).toEqual(["speech.transcript", "speech.role", "speech.delivery", "speech.speaker", ...audio]);
    expect(adjustablePropertiesFor("se").slice(3)).toEqual(audio);
  });

  it("gives each call its own list", () => {
    const first = adjustablePropertiesFor("bgm");
    first.push("audio.extra");
    expect(adjustablePropertiesFor("bgm")).not.toContain("audio.extra");
  });
});
