import type { BlueprintTextStyle, CompleteTextStyle, DefaultedTextStyleMember } from "./types";
import { copyJson, finiteNumber, finiteOr } from "./values";

/** Every member of a text style, in the order of the record (and of its adjustable paths). */
export const textStyleMembers = [
  "content",
  "fontFamily",
  "fontSizePx",
  "fontWeight",
  "fontStyle",
  "horizontalAnchor",
  "verticalAnchor",
  "x",
  "y",
  "maxWidth",
  "maxHeight",
  "lineHeight",
  "letterSpacingPx",
  "textAlign",
  "writingMode",
  "textOrientation",
  "wordBreak",
  "rotationDeg",
  "scaleX",
  "scaleY",
  "skewXDeg",
  "skewYDeg",
  "opacity",
  "color",
  "strokeColor",
  "strokeWidthPx",
  "outerStrokeColor",
  "outerStrokeWidthPx",
  "shadowColor",
  "shadowOpacity",
  "shadowOffsetX",
  "shadowOffsetY",
  "shadowBlurPx",
  "backgroundColor",
  "backgroundOpacity",
  "backgroundPaddingX",
  "backgroundPaddingY",
  "backgroundRadiusPx",
  "effectStack",
] as const satisfies readonly (keyof BlueprintTextStyle)[];

// Fails to compile when the record gains a member the list above does not name.
const everyTextStyleMemberListed: Exclude<keyof BlueprintTextStyle, (typeof textStyleMembers)[number]> extends never ? true : never = true;
void everyTextStyleMemberListed;

const textStyleDefaults: Readonly<Required<Pick<BlueprintTextStyle, Exclude<DefaultedTextStyleMember, "effectStack">>>> = Object.freeze({
  fontStyle: "normal",
  maxHeight: 1920,
  textAlign: "center",
  writingMode: "horizontal-tb",
  textOrientation: "mixed",
  wordBreak: "normal",
  scaleX: 100,
  scaleY: 100,
  skewXDeg: 0,
  skewYDeg: 0,
  opacity: 100,
  outerStrokeColor: "#000000",
  outerStrokeWidthPx: 0,
  shadowColor: "#000000",
  shadowOpacity: 55,
  shadowOffsetX: 0,
  shadowOffsetY: 0,
  backgroundColor: "#000000",
  backgroundOpacity: 0,
  backgroundPaddingX: 0,
  backgroundPaddingY: 0,
  backgroundRadiusPx: 0,
});

/**
 * The style laid over the defaults, as a deep copy (so also a calibration's snapshot of a style,
 * every effect entry its own object). A member the style leaves undefined counts as absent;
 * `effectStack` is the style's list when it is one and an empty list otherwise.
 */
export function withTextStyleDefaults(style: BlueprintTextStyle): CompleteTextStyle {
  // The JSON copy already leaves out undefined members, so they never hide a default.
  const own: Partial<BlueprintTextStyle> = copyJson(style) ?? {};
  return { ...textStyleDefaults, ...own, effectStack: Array.isArray(own.effectStack) ? own.effectStack : [] } as CompleteTextStyle;
}

/** Number of "\n"-separated lines of the style's content, at least 1. */
function contentLineCount(style: BlueprintTextStyle): number {
  return Math.max(1, (typeof style.content === "string" ? style.content : "").split("\n").length);
}

/**
 * The box height used for anchoring and placement: `maxHeight` when the style has one, else the
 * lines' height with background padding and both strokes around them.
 */
export function textBoxHeight(style: BlueprintTextStyle): number {
  const maxHeight = finiteNumber(style.maxHeight);
  if (maxHeight !== undefined) return maxHeight;
  const lines = finiteOr(style.fontSizePx, 0) * finiteOr(style.lineHeight, 1) * contentLineCount(style);
  const padding = 2 * finiteOr(style.backgroundPaddingY, 0);
  const strokes = 2 * (finiteOr(style.strokeWidthPx, 0) + finiteOr(style.outerStrokeWidthPx, 0));
  return Math.max(1, Math.ceil(lines + padding + strokes));
}

// The anchors decide only how `x` and `y` are read, not what the text looks like, and the effect
// stack is compared as a whole below.
const comparedMembers = textStyleMembers.filter((member) => member !== "horizontalAnchor" && member !== "verticalAnchor" && member !== "effectStack");

/**
 * How many members two styles differ in once both are completed: each compared member strictly,
 * and the effect stacks together as one member, by their JSON text.
 */
export function countTextStyleDifferences(a: BlueprintTextStyle, b: BlueprintTextStyle): number {
  const left = withTextStyleDefaults(a);
  const right = withTextStyleDefaults(b);
  const members = comparedMembers.filter((member) => left[member] !== right[member]).length;
  return members + (JSON.stringify(left.effectStack) === JSON.stringify(right.effectStack) ? 0 : 1);
}
