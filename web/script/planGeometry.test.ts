// @vitest-environment node
import { describe, expect, it } from "vitest";
import { normalizeBlueprint, type StickerStyle } from "../templates/blueprint";
import { documentOf, timedItem } from "../templates/blueprint/testDocuments";
import { captionStyle, portrait } from "./planFixtures";
import { clampCoordinate, coversDuration, isActiveAt, isMeasurableTextStyle, overlapRatio, overlapsInTime, safeAreaOf, spanLookup, textBoxRect } from "./planGeometry";
import { isMatteSticker, outsideShapeCards } from "./planStickers";

describe("safeAreaOf", () => {
  it.each([
    // 1080 × 0.045 = 48.6, 1920 × 0.07 = 134.4, bottom 192.
    [1080, 1920, { x: 49, y: 134, width: 982, height: 1594 }],
    [1920, 1080, { x: 86, y: 76, width: 1748, height: 896 }],
    // The minimum margins of a small canvas: 20 at the sides, 32 on top, 40 below.
    [200, 200, { x: 20, y: 32, width: 160, height: 128 }],
  ])("%i × %i", (widthPx, heightPx, area) => {
    expect(safeAreaOf({ widthPx, heightPx })).toEqual(area);
  });
});

describe("textBoxRect", () => {
  it.each([
    ["a single line", {}, { x: 240, y: 800, width: 600, height: 72 }],
    ["two lines", { content: "一行目\n二行目" }, { x: 240, y: 800, width: 600, height: 144 }],
    ["scaled", { scaleX: 50, scaleY: 200 }, { x: 240, y: 800, width: 300, height: 144 }],
    ["held by maxHeight", { maxHeight: 40 }, { x: 240, y: 800, width: 600, height: 40 }],
    ["a frame of padding and both strokes", { backgroundPaddingY: 10, strokeWidthPx: 4, outerStrokeWidthPx: 2 }, { x: 240, y: 800, width: 600, height: 104 }],
    ["a missing stroke width counts 0", { strokeWidthPx: undefined }, { x: 240, y: 800, width: 600, height: 72 }],
    // Centre and bottom: 540 − 300 across, 1920 − 100 − 72 down.
    ["anchored", { horizontalAnchor: "center", verticalAnchor: "bottom", x: 0, y: -100 }, { x: 240, y: 1748, width: 600, height: 72 }],
    ["at least one pixel", { maxWidth: 0, fontSizePx: 0 }, { x: 240, y: 800, width: 1, height: 1 }],
  ] as const)("%s", (_, overrides, rect) => {
    expect(textBoxRect(captionStyle(overrides), portrait)).toEqual(rect);
  });

  it("a style without a finite font size or box width is no text style", () => {
    expect(isMeasurableTextStyle(captionStyle())).toBe(true);
    expect(isMeasurableTextStyle(captionStyle({ fontSizePx: Number.NaN }))).toBe(false);
    expect(isMeasurableTextStyle({ ...captionStyle(), maxWidth: undefined as unknown as number })).toBe(false);
    expect(isMeasurableTextStyle(undefined)).toBe(false);
  });
});

describe("overlap, clamping and cover", () => {
  const square = { x: 0, y: 0, width: 100, height: 100 };
  it.each([
    ["the same rectangle", square, 1],
    ["half of it", { x: 50, y: 0, width: 100, height: 100 }, 0.5],
    ["a small one inside", { x: 10, y: 10, width: 10, height: 10 }, 1],
    ["apart", { x: 200, y: 0, width: 10, height: 10 }, 0],
    ["no area", { x: 10, y: 10, width: 0, height: 0 }, 0],
  ])("overlap with %s", (_, other, ratio) => {
    expect(overlapRatio(square, other)).toBe(ratio);
  });

  it.each([
    [5, 0, 10, 5],
    [-3, 0, 10, 0],
    [15, 0, 10, 10],
    // An empty range (a box larger than its frame) keeps the low edge.
    [5, 10, 0, 10],
  ])("clamp %d into [%d, %d] gives %d", (v, lo, hi, clamped) => {
    expect(clampCoordinate(v, lo, hi)).toBe(clamped);
  });

  it.each([
    ["nothing covers an empty duration", [], 0, true],
    ["nothing does not cover 10 ms", [], 10, false],
    [
      "a 1 ms seam is no gap",
      [
        [0, 5000],
        [5001, 10000],
      ],
      10000,
      true,
    ],
    [
      "a 2 ms seam is",
      [
        [0, 5000],
        [5002, 10000],
      ],
      10000,
      false,
    ],
    [
      "out of order, nested",
      [
        [4000, 10000],
        [0, 6000],
        [1000, 2000],
      ],
      10000,
      true,
    ],
    ["ending 1 ms short", [[0, 9999]], 10000, true],
    ["ending 2 ms short", [[0, 9998]], 10000, false],
    ["starting late", [[2, 10000]], 10000, false],
  ] as const)("%s", (_, spans, duration, covers) => {
    expect(
      coversDuration(
        spans.map(([startMs, endMs]) => ({ startMs, endMs })),
        duration,
      ),
    ).toBe(covers);
  });
});

describe("spanLookup", () => {
  // A long clip early on, short ones after it, one empty, given out of order.
  const spans = [
    { id: "late", startMs: 9000, endMs: 9500 },
    { id: "long", startMs: 0, endMs: 8000 },
    { id: "a", startMs: 1000, endMs: 2000 },
    { id: "empty", startMs: 3000, endMs: 3000 },
    { id: "b", startMs: 2000, endMs: 4000 },
    { id: "c", startMs: 7999, endMs: 9001 },
  ];
  const lookup = spanLookup(spans, (span) => span);

  it.each([0, 999, 1000, 1999, 2000, 3000, 7999, 8000, 9000, 9500, 12000, -1])("finds what is active at %i ms, in the given order", (timeMs) => {
    expect(lookup.activeAt(timeMs).map((span) => span.id)).toEqual(spans.filter((span) => isActiveAt(span, timeMs)).map((span) => span.id));
  });

  it.each([
    [0, 1000],
    [1500, 1600],
    [2000, 2000],
    [3000, 3001],
    [7000, 9000],
    [8000, 8999],
    [9500, 10000],
  ])("finds what overlaps %i to %i ms, in the given order", (startMs, endMs) => {
    expect(lookup.overlapping({ startMs, endMs }).map((span) => span.id)).toEqual(
      spans.filter((span) => overlapsInTime(span, { startMs, endMs })).map((span) => span.id),
    );
  });
});

describe("teacher stickers", () => {
  it.each([
    [{ contentType: "asset", backgroundTreatment: "multiply-matte" }, true],
    [{ contentType: "icon", backgroundTreatment: "multiply-matte" }, false],
    [{ contentType: "asset", assetRef: "stickers/hand.JPG" }, true],
    [{ contentType: "logo", assetRef: "logo.jpeg?v=3" }, true],
    [{ contentType: "asset", assetRef: "stickers/hand.png" }, false],
    [{ contentType: "asset", assetRef: "photo.jpg.png" }, false],
  ] as const)("%j matte: %s", (style, matte) => {
    expect(isMatteSticker(style as StickerStyle)).toBe(matte);
  });

  it("a text within a card's time is the card's own and never a free template", () => {
    const card = timedItem("sticker", "card", { startMs: 1000, endMs: 5000, sticker: { contentType: "shape", shape: "rounded-rectangle" } });
    const icon = timedItem("sticker", "icon", { startMs: 6000, endMs: 9000, sticker: { contentType: "icon" } });
    const inside = timedItem("text", "inside", { startMs: 1000, endMs: 5000 });
    const across = timedItem("text", "across", { startMs: 4000, endMs: 6000 });
    const underIcon = timedItem("text", "under-icon", { startMs: 6500, endMs: 7000 });
    const blueprint = normalizeBlueprint(documentOf([card, icon, inside, across, underIcon]));
    const texts = blueprint.timeline.find((track) => track.kind === "text")?.items ?? [];
    expect(outsideShapeCards(blueprint, texts).map((item) => item.id)).toEqual(["across", "under-icon"]);
  });
});
