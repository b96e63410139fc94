import { textStyleMembers } from "./textStyle";
import type { AudioSettings, BlueprintKind, EffectSettings, OverlaySettings, SpeechSettings, StickerStyle, TextCapacity, VideoSettings } from "./types";

// Each list names every member of its record in record order; `Exhaustive` makes a member added
// to the record and forgotten here a compile error.
type Exhaustive<Record, List extends readonly (keyof Record)[]> = Exclude<keyof Record, List[number]> extends never ? List : never;

const stickerMembers = [
  "contentType",
  "shape",
  "assetRef",
  "iconName",
  "x",
  "y",
  "width",
  "height",
  "rotationDeg",
  "opacity",
  "zIndex",
  "fillColor",
  "fillOpacity",
  "strokeColor",
  "strokeWidthPx",
  "strokeOpacity",
  "cornerRadiusPx",
  "shadowColor",
  "shadowOpacity",
  "shadowBlurPx",
  "shadowOffsetX",
  "shadowOffsetY",
  "blendMode",
  "backgroundTreatment",
  "assetFit",
  "clipShape",
  "sides",
] as const satisfies readonly (keyof StickerStyle)[];

const effectMembers = [
  "presetIds",
  "target",
  "renderMode",
  "intensity",
  "speed",
  "easing",
  "transitionInMs",
  "transitionOutMs",
  "blendMode",
  "originX",
  "originY",
  "keyframes",
  "particles",
  "assetRef",
  "assetFit",
  "searchableTags",
] as const satisfies readonly (keyof EffectSettings)[];

// The coverage of an overlay is what makes it an overlay; it is not offered for adjustment.
const overlayMembers = ["effectType", "opacity", "intensity", "color", "blurPx", "blendMode"] as const satisfies readonly (keyof OverlaySettings)[];

const videoMembers = [
  "sourceRole",
  "shotType",
  "transitionIn",
  "transitionOut",
  "motion",
  "cropMode",
  "playbackRate",
  "opacity",
] as const satisfies readonly (keyof VideoSettings)[];

const audioMembers = ["sourceRole", "gainDb", "fadeInMs", "fadeOutMs", "loop", "ducking", "playbackRate", "pan"] as const satisfies readonly (keyof AudioSettings)[];

const speechMembers = ["transcript", "role", "delivery", "speaker"] as const satisfies readonly (keyof SpeechSettings)[];

const capacityMembers = ["maxCharacters", "maxCharactersPerLine", "maxLines", "preferredCharacters"] as const satisfies readonly (keyof TextCapacity)[];

const listed: [
  Exhaustive<EffectSettings, typeof effectMembers>,
  Exhaustive<VideoSettings, typeof videoMembers>,
  Exhaustive<AudioSettings, typeof audioMembers>,
  Exhaustive<SpeechSettings, typeof speechMembers>,
  Exhaustive<StickerStyle, typeof stickerMembers>,
] = [effectMembers, videoMembers, audioMembers, speechMembers, stickerMembers];
void listed;

const paths = (prefix: string, members: readonly string[]) => members.map((member) => `${prefix}.${member}`);

const timingPaths = ["timing.startMs", "timing.endMs", "durationMode"];
const audioPaths = paths("audio", audioMembers);

const kindPaths: Readonly<Record<BlueprintKind, readonly string[]>> = {
  text: [...paths("text", textStyleMembers), ...paths("textCapacity", capacityMembers)],
  sticker: paths("sticker", stickerMembers),
  effect: paths("effect", effectMembers),
  overlay: paths("overlay", overlayMembers),
  "main-video": paths("video", videoMembers),
  "b-roll": paths("video", videoMembers),
  speech: [...paths("speech", speechMembers), ...audioPaths],
  bgm: audioPaths,
  se: audioPaths,
};

/** The property paths a template of this kind offers for adjustment: timing first, then the kind's own. */
export function adjustablePropertiesFor(kind: BlueprintKind): string[] {
  return [...timingPaths, ...(kindPaths[kind] ?? [])];
}
