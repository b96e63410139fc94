// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { BlueprintTextStyle, TextEffect } from "../templates/blueprint";
import { caption, captionStyle, portrait } from "./planFixtures";
import { captionLook, shortLabel, stickerFallbackLabel } from "./planPreviewStyles";

const pop = (intensity: number, durationMs = 400): TextEffect => ({
  id: "pop",
  presetId: "pop",
  enabled: true,
  order: 0,
  phase: "in",
  startOffsetMs: 0,
  durationMs,
  targetUnit: "whole",
  intensity,
  speed: 50,
  repeatCount: 1,
  staggerMs: 0,
});

function look(style: Partial<BlueprintTextStyle>, timeMs = 1100) {
  const clip = caption("c1", 1000, 3000, captionStyle(style));
  return captionLook(clip, portrait, timeMs, false);
}

describe("captionLook", () => {
  it("anchors a bottom caption by its lines, also under a tall height limit", () => {
    // 60 px × 1.2 = 72 px of text, 200 px above the bottom edge: top at 1920 − 200 − 72.
    const bottom = look({ verticalAnchor: "bottom", horizontalAnchor: "left", x: 108, y: -200, maxHeight: 1920 });
    expect(bottom?.box.top).toBe(`${((1920 - 272) / 1920) * 100}%`);
    expect(bottom?.box.maxHeight).toBe("100%");
    expect(bottom?.box.height).toBeUndefined();
    expect(bottom?.box.left).toBe("10%");
  });

  it("keeps the box's corner on the canvas", () => {
    expect(look({ x: -400, y: 5000 })?.box).toMatchObject({ left: "0%", top: "99%" });
  });

  it("shows the frame the text effect has reached and a strong pop's large start", () => {
    const strong = look({ effectStack: [pop(72)] }, 1100);
    expect(strong?.animation).toBe("script-text-effect--pop");
    expect(strong?.box).toMatchObject({ animationDuration: "400ms", animationDelay: "-100ms", animationPlayState: "paused", "--script-pop-from": "2.37" });
    expect(look({ effectStack: [pop(30)] }, 9000)?.box).toMatchObject({ animationDelay: "-400ms", "--script-pop-from": "0.72" });
    expect(look({ effectStack: [{ ...pop(72), enabled: false }] })?.animation).toBeUndefined();
  });

  it("has no look of its own without a text style", () => {
    const plain = caption("c2", 0, 1000, captionStyle());
    expect(captionLook({ ...plain, template: undefined }, portrait, 0, false)).toBeNull();
  });
});

describe("fallback labels", () => {
  it.each([
    ["左上ロゴ（固定）", "KORVENA FIT"],
    ["Instagramへ誘導", "Instagram"],
    ["LINE友だち追加", "LINE"],
    ["とても長いステッカーのラベルです", "とても長いステッカーのラベ…"],
  ])("labels the sticker %s as %s", (label, wanted) => {
    expect(stickerFallbackLabel(label)).toBe(wanted);
  });

  it("cuts a caption label beyond 32 characters", () => {
    expect(shortLabel("あ".repeat(33), 32)).toBe(`${"あ".repeat(31)}…`);
    expect(shortLabel("あ".repeat(32), 32)).toBe("あ".repeat(32));
  });
});
