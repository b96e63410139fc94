// The teacher-video blueprint as the interface holds it. Stored and received documents are JSON;
// every member not named here is carried along unchanged by the model's functions.

export type BlueprintKind = "text" | "speech" | "sticker" | "effect" | "overlay" | "main-video" | "bgm" | "se" | "b-roll";

export type BlueprintTrackId = "text" | "speech" | "sticker" | "effect" | "overlay" | "main" | "bgm" | "se" | "broll";

export interface BlueprintTrackDefinition {
  readonly id: BlueprintTrackId;
  readonly kind: BlueprintKind;
  readonly label: string;
}

const trackTable: BlueprintTrackDefinition[] = [
  { id: "text", kind: "text", label: "テキスト" },
  { id: "speech", kind: "speech", label: "セリフ／音声" },
  { id: "sticker", kind: "sticker", label: "ステッカー" },
  { id: "effect", kind: "effect", label: "エフェクト" },
  { id: "overlay", kind: "overlay", label: "全画面オーバーレイ" },
  { id: "main", kind: "main-video", label: "メイン動画" },
  { id: "bgm", kind: "bgm", label: "BGM" },
  { id: "se", kind: "se", label: "SE" },
  { id: "broll", kind: "b-roll", label: "B-roll" },
];

/** The nine tracks of every normalized timeline, in display order. */
export const blueprintTracks: readonly BlueprintTrackDefinition[] = Object.freeze(trackTable.map((track) => Object.freeze(track)));

const kinds: ReadonlySet<unknown> = new Set(blueprintTracks.map((track) => track.kind));

export function isBlueprintKind(value: unknown): value is BlueprintKind {
  return kinds.has(value);
}

export interface BlueprintCanvas {
  widthPx: number;
  heightPx: number;
}

export type HorizontalAnchor = "left" | "center" | "right";
export type VerticalAnchor = "top" | "center" | "bottom";
export type WritingMode = "horizontal-tb" | "vertical-rl" | "vertical-lr";

export type TextEffectPreset = "pop" | "bounce" | "shake" | "typewriter" | "glow";
export type TextEffectTargetUnit = "whole" | "line" | "word" | "character" | "range";

export interface TextEffect {
  id: string;
  presetId: TextEffectPreset;
  enabled: boolean;
  order: number;
  phase: string;
  startOffsetMs: number;
  durationMs: number;
  targetUnit: TextEffectTargetUnit;
  intensity: number;
  speed: number;
  repeatCount: number;
  staggerMs: number;
}

/**
 * A text on the canvas, in canvas pixels. With anchors, `x` and `y` are the offsets of the box's
 * anchor point from the canvas's anchor point; without them they are the box's top-left corner.
 * Scales and opacities are per cent, `lineHeight` a factor, colours "#rrggbb".
 */
export interface BlueprintTextStyle {
  content: string;
  fontFamily: string;
  fontSizePx: number;
  fontWeight: number;
  fontStyle?: string;
  horizontalAnchor?: HorizontalAnchor;
  verticalAnchor?: VerticalAnchor;
  x: number;
  y: number;
  maxWidth: number;
  maxHeight?: number;
  lineHeight: number;
  letterSpacingPx: number;
  textAlign?: string;
  writingMode?: WritingMode;
  textOrientation?: string;
  wordBreak?: string;
  rotationDeg: number;
  scaleX?: number;
  scaleY?: number;
  skewXDeg?: number;
  skewYDeg?: number;
  opacity?: number;
  color: string;
  strokeColor: string;
  strokeWidthPx: number;
  outerStrokeColor?: string;
  outerStrokeWidthPx?: number;
  shadowColor?: string;
  shadowOpacity?: number;
  shadowOffsetX?: number;
  shadowOffsetY?: number;
  shadowBlurPx: number;
  backgroundColor?: string;
  backgroundOpacity?: number;
  backgroundPaddingX?: number;
  backgroundPaddingY?: number;
  backgroundRadiusPx?: number;
  effectStack?: TextEffect[];
}

export type DefaultedTextStyleMember =
  | "fontStyle"
  | "maxHeight"
  | "textAlign"
  | "writingMode"
  | "textOrientation"
  | "wordBreak"
  | "scaleX"
  | "scaleY"
  | "skewXDeg"
  | "skewYDeg"
  | "opacity"
  | "outerStrokeColor"
  | "outerStrokeWidthPx"
  | "shadowColor"
  | "shadowOpacity"
  | "shadowOffsetX"
  | "shadowOffsetY"
  | "backgroundColor"
  | "backgroundOpacity"
  | "backgroundPaddingX"
  | "backgroundPaddingY"
  | "backgroundRadiusPx"
  | "effectStack";

/** A text style after `withTextStyleDefaults`: every defaulted member is present. */
export type CompleteTextStyle = BlueprintTextStyle & Required<Pick<BlueprintTextStyle, DefaultedTextStyleMember>>;

export interface CalibrationIteration {
  iteration: number;
  similarity: number;
  remainingIssues: string[];
  sampleTimesMs: number[];
  changedProperties: string[];
}

export interface TextCalibration {
  /** The style as the analysis found it in the teacher video. */
  detectedValue?: BlueprintTextStyle;
  /** The style the user confirmed as correct, with the moment of confirmation. */
  confirmedValue?: BlueprintTextStyle;
  confirmedAt?: string;
  iterations?: CalibrationIteration[];
}

export type SpeechRole = "hook" | "transition" | "cta" | "body" | (string & {});

export interface SpeechSettings {
  transcript?: string;
  role?: SpeechRole;
  delivery?: string;
  speaker?: string;
}

export type StickerContentType = "shape" | "icon" | "logo" | "asset";

export interface StickerStyle {
  contentType: StickerContentType;
  shape?: string;
  assetRef?: string;
  iconName?: string;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  rotationDeg?: number;
  opacity?: number;
  zIndex?: number;
  fillColor?: string;
  fillOpacity?: number;
  strokeColor?: string;
  strokeWidthPx?: number;
  strokeOpacity?: number;
  cornerRadiusPx?: number;
  shadowColor?: string;
  shadowOpacity?: number;
  shadowBlurPx?: number;
  shadowOffsetX?: number;
  shadowOffsetY?: number;
  blendMode?: string;
  backgroundTreatment?: string;
  assetFit?: string;
  clipShape?: string;
  sides?: number;
}

export interface EffectSettings {
  presetIds?: string[];
  target?: "text" | "full-frame";
  renderMode?: string;
  intensity?: number;
  speed?: number;
  easing?: string;
  transitionInMs?: number;
  transitionOutMs?: number;
  blendMode?: string;
  originX?: number;
  originY?: number;
  keyframes?: unknown;
  particles?: unknown;
  assetRef?: string;
  assetFit?: string;
  searchableTags?: string[];
}

export interface OverlaySettings {
  coverage?: string;
  effectType?: string;
  opacity?: number;
  intensity?: number;
  color?: string;
  blurPx?: number;
  blendMode?: string;
}

/** Settings of a main-video or b-roll item. */
export interface VideoSettings {
  sourceRole?: string;
  shotType?: string;
  transitionIn?: string;
  transitionOut?: string;
  motion?: string;
  cropMode?: string;
  playbackRate?: number;
  opacity?: number;
}

/** Settings of a speech, bgm or se item. */
export interface AudioSettings {
  sourceRole?: string;
  gainDb?: number;
  fadeInMs?: number;
  fadeOutMs?: number;
  loop?: boolean;
  ducking?: unknown;
  playbackRate?: number;
  pan?: number;
}

export type InvarianceLevel = "fixed" | "semi-fixed" | "variable";

/** How far an item stays the same across the teacher videos compared. */
export interface ItemInvariance {
  level: InvarianceLevel;
  occurrence?: { mode?: string; minCount?: number; maxCount?: number };
  timing?: { mode?: "fixed" | "anchor-relative" | "free" };
  /** 0 to 1. */
  confidence?: number;
}

export interface ConnectorCandidate {
  id: string;
  title: string;
  tags: string[];
  bpm?: number;
  similarity?: number;
  previewUrl?: string;
  pageUrl?: string;
  imageUrl?: string;
  libraryAssetId?: string;
}

export interface ConnectorAnalysis {
  query?: string;
  analyzedAt?: string;
  candidates?: ConnectorCandidate[];
  selectedCandidateId?: string;
}

export type DurationMode = "timed" | "full-video";

export interface BlueprintItem {
  id: string;
  kind: BlueprintKind;
  label: string;
  startMs: number;
  endMs: number;
  /** "timed" when absent; a "full-video" item spans the whole video. */
  durationMode?: DurationMode;
  /** "tpl-" and the item id when absent (filled in by normalization). */
  templateId?: string;
  text?: BlueprintTextStyle;
  textCalibration?: TextCalibration;
  speech?: SpeechSettings;
  sticker?: StickerStyle;
  overlay?: OverlaySettings;
  effect?: EffectSettings;
  video?: VideoSettings;
  audio?: AudioSettings;
  invariance?: { detected?: ItemInvariance; confirmed?: ItemInvariance };
  connectorAnalysis?: ConnectorAnalysis;
  /** The editor's audio matching results, carried unchanged. */
  sourceAudioExcerpt?: unknown;
  localAudioMatch?: unknown;
}

export interface BlueprintTrack {
  id: string;
  kind: BlueprintKind;
  label: string;
  items: BlueprintItem[];
}

export type TemplateRole = "hook" | "context" | "problem" | "proof" | "transition" | "benefit" | "offer" | "cta" | "brand" | "support" | "general";

export type TemplateStage = "opening" | "development" | "resolution" | "closing" | "full-video";
export type ContentMode = "preserve" | "adapt" | "replace";

export interface TemplateUsage {
  role: TemplateRole;
  stage: TemplateStage;
  whenToUse: string;
  labels: string[];
  contentMode: ContentMode;
}

export type CapacityMeasurementBasis = "calibrated-source" | "geometry-estimate" | "manual";

export interface TextCapacity {
  maxCharacters: number;
  maxCharactersPerLine: number;
  maxLines: number;
  preferredCharacters: number;
  overflowStrategy: "wrap-then-split";
  /** "manual" once the user set the capacity by hand; normalization then keeps it. */
  measurementBasis: CapacityMeasurementBasis;
}

export interface TemplateDefaults {
  durationMode: DurationMode;
  durationMs: number;
  text?: BlueprintTextStyle;
  textCapacity?: TextCapacity;
  sticker?: StickerStyle;
  overlay?: OverlaySettings;
  speech?: SpeechSettings;
  effect?: EffectSettings;
  video?: VideoSettings;
  audio?: AudioSettings;
}

/** The reusable form of one timeline item. */
export interface BlueprintTemplate {
  id: string;
  kind: BlueprintKind;
  name: string;
  usage: TemplateUsage;
  sourceItemIds: string[];
  defaults: TemplateDefaults;
  adjustableProperties: string[];
}

export type FlowLane = "script" | "source" | "edit" | "output";

export interface FlowNode {
  id: string;
  label: string;
  detail: string;
  lane: FlowLane;
  position: { x: number; y: number };
  icon?: string;
  ai?: boolean;
  promptStageId?: string;
  inputs?: string[];
  outputs?: string[];
  steps?: { label: string; detail: string }[];
  requirement?: "required" | "optional" | "alternative";
  requirementGroupId?: string;
  requirementGroupLabel?: string;
}

export interface FlowEdge {
  id: string;
  source: string;
  target: string;
}

export interface BlueprintFlow {
  nodes: FlowNode[];
  edges: FlowEdge[];
}

export interface BlueprintTimedPoint {
  id: string;
  atMs: number;
  title: string;
  details: string[];
}

export interface BlueprintAnalysis {
  timedPoints: BlueprintTimedPoint[];
  overall: { label: string; value: string }[];
  /** Cadence records of the analysis (read by the script planner as they stand). */
  speechCadence?: unknown;
  textCadence?: unknown;
  editingRhythm?: unknown;
}

export interface BlueprintComparison {
  status: string;
  subVideos: unknown[];
}

export interface TeacherVideoBlueprint {
  schemaVersion: number;
  id: string;
  accountSlug: string;
  title: string;
  durationMs: number;
  /** 1080 by 1920 when absent (`blueprintCanvas`). */
  canvas?: BlueprintCanvas;
  comparison?: BlueprintComparison;
  timeline: BlueprintTrack[];
  flow?: BlueprintFlow;
  analysis?: BlueprintAnalysis;
  /** One per item, rebuilt by `normalizeBlueprint`. */
  templates: BlueprintTemplate[];
  sourceVideoPath?: string;
  updatedAt?: string;
}

/** An item as a stored or received document may carry it: its kind is checked on normalization. */
export type BlueprintItemInput = Omit<BlueprintItem, "kind"> & { kind?: unknown };

export interface BlueprintTrackInput {
  id?: string;
  kind?: unknown;
  label?: string;
  items?: readonly BlueprintItemInput[];
}

/** A document before normalization: tracks and templates may be missing or out of shape. */
export type TeacherVideoBlueprintInput = Omit<TeacherVideoBlueprint, "timeline" | "templates"> & {
  timeline?: readonly BlueprintTrackInput[];
  templates?: readonly BlueprintTemplate[];
};
