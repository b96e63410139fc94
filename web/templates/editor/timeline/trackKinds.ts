import type { BlueprintKind } from "../../blueprint";

export interface TrackKindLook {
  colour: string;
  /** Text colour on the colour: white, or dark on the light sticker yellow. */
  ink: string;
  glyph: string;
}

/** One colour per kind, shared by the row label's glyph square and the kind's blocks. */
export const trackKindLooks: Readonly<Record<BlueprintKind, TrackKindLook>> = {
  "main-video": { colour: "#2457b8", ink: "#ffffff", glyph: "▣" },
  "b-roll": { colour: "#68a0ef", ink: "#ffffff", glyph: "▥" },
  speech: { colour: "#8b5cf6", ink: "#ffffff", glyph: "声" },
  text: { colour: "#765fdd", ink: "#ffffff", glyph: "T" },
  sticker: { colour: "#efb33d", ink: "#2b2110", glyph: "★" },
  overlay: { colour: "#e6608c", ink: "#ffffff", glyph: "◫" },
  bgm: { colour: "#42aeb6", ink: "#ffffff", glyph: "♫" },
  se: { colour: "#db5a93", ink: "#ffffff", glyph: "◖" },
  effect: { colour: "#67b98b", ink: "#ffffff", glyph: "✦" },
};
