// The production plan of one script candidate: the records the plan builder makes, the quality
// loop revises and the fidelity audit reads. The plan is also stored as JSON beside a run, so
// every record is plain data and members stand in the order written here.
import type { BlueprintCanvas, ConnectorAnalysis, InvarianceLevel, TemplateDefaults, TemplateUsage } from "../templates/blueprint";
import type { CaptionCue, CuePlacement } from "./captionCues";

export type PlanTrackId = "cut" | "text" | "sticker" | "effect" | "overlay" | "main-video" | "b-roll" | "speech" | "bgm" | "se";

export type PlanTrackGroup = "visual" | "audio";

export type TimingMode = "fixed" | "anchor-relative" | "free";

export interface PlanAdjustment {
  property: string;
  reason: string;
}

/** A teacher template as one clip uses it: the template's defaults with the clip's own values laid over them. */
export interface PlanTemplate {
  id: string;
  name: string;
  usage: TemplateUsage;
  /** The teacher item the template was taken from. */
  sourceItemId: string;
  sourceDefaults: TemplateDefaults;
  properties: TemplateDefaults;
  adjustments: PlanAdjustment[];
}

export interface DurationRange {
  minMs: number;
  preferredMs: number;
  maxMs: number;
}

export interface PlanClip {
  id: string;
  track: PlanTrackId;
  label: string;
  startMs: number;
  endMs: number;
  invariance: InvarianceLevel;
  timingMode: TimingMode;
  sourceItemId?: string;
  /** "L" and the 1-based script line number in three digits. */
  lineId?: string;
  captionGroupId?: string;
  semanticRole?: string;
  placementHint?: CuePlacement;
  durationRange?: DurationRange;
  template?: PlanTemplate;
  connectorAnalysis?: ConnectorAnalysis;
  mediaPath?: string;
  mediaAlt?: string;
  displayMode?: string;
  shotInstruction?: string;
  editPurpose?: string;
}

export interface PlanTrack {
  id: PlanTrackId;
  label: string;
  group: PlanTrackGroup;
  /** Sorted by start. */
  clips: PlanClip[];
}

export interface PlanRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Where a face or the main subject is on the canvas (pixels) while one cut preview stands. */
export interface SubjectZone {
  startMs: number;
  endMs: number;
  rect: PlanRect;
}

export interface QualityIssue {
  code: string;
  timeMs: number;
  clipIds: string[];
  message: string;
}

export interface QualityIteration {
  /** 1-based pass number. */
  iteration: number;
  score: number;
  /** Each a clip id, "." and a property path. */
  changedProperties: string[];
  remainingIssues: QualityIssue[];
}

export interface PlanQuality {
  threshold: number;
  score: number;
  status: "passed" | "needs-review";
  iterations: QualityIteration[];
}

export type FidelityStatus = "matched" | "corrected" | "needs-review";

export interface FidelityCheck {
  code: string;
  title: string;
  status: FidelityStatus;
  detail: string;
  timeMs: number;
  clipIds: string[];
}

export interface PlanFidelity {
  score: number;
  status: "matched" | "needs-review";
  checks: FidelityCheck[];
}

export interface SpeechCadence {
  segmentCount: number;
  characterCount: number;
  spokenStartMs: number;
  spokenEndMs: number;
  spokenDurationMs: number;
  activeSpeechDurationMs: number;
  charactersPerSecond: number;
  activeCharactersPerSecond: number;
  medianSegmentDurationMs: number;
  p75SegmentDurationMs: number;
  medianPauseMs: number;
  p75PauseMs: number;
  maxPauseMs: number;
  measurementBasis: string;
}

export interface TextCadence {
  itemCount: number;
  uniqueStartCount: number;
  medianIntervalMs: number;
  p75IntervalMs: number;
  medianDurationMs: number;
  p75DurationMs: number;
  maxSimultaneousLayers: number;
  measurementBasis: string;
}

export interface EditingRhythm {
  visualEventCount: number;
  effectEventCount: number;
  medianVisualIntervalMs: number;
  p75VisualIntervalMs: number;
  maxVisualGapMs: number;
  medianEffectIntervalMs: number;
  p75EffectIntervalMs: number;
  maxEffectGapMs: number;
  maxRepeatedTemplateCount: number;
  measurementBasis: "teacher-timeline" | "manual";
}

export interface PlanPacing {
  source: "teacher-blueprint" | "script-estimate";
  scriptCharacterCount: number;
  textSwitchTargetMs: number;
  /** Only when the pacing comes from the teacher's speech. */
  speechCharactersPerSecond?: number;
  /** The length the script asks for; used for the plan's duration, then left out of the plan. */
  preferredDurationMs: number;
}

export interface ShootingGuide {
  location: string;
  phoneSetup: string;
  framing: string;
  performance: string;
  points: string[];
}

export interface BRollShot {
  id: string;
  label: string;
  startMs: number;
  endMs: number;
  displayMode: string;
  shotInstruction: string;
  editPurpose: string;
  mediaPath?: string;
  shootingGuide: ShootingGuide;
}

export type StoryboardMode = "talking-head" | "talking-head-with-inset" | "talking-head-with-b-roll";

export interface StoryboardPanel {
  id: string;
  lineIndex: number;
  lineId: string;
  heading: string;
  mode: StoryboardMode;
  speaker: string;
  spokenText: string;
  camera: string;
  direction: string;
  shootingGuide: ShootingGuide;
  bRollShots: BRollShot[];
}

export interface BRollProfile {
  source: "teacher-blueprint" | "manual";
  clipCount: number;
  coverageMs: number;
  coverageRatio: number;
  teacherMinCount: number;
  teacherMaxCount: number;
  referenceDurationMs: number;
}

/** Snake case: the account's video pipeline reads these from "coverage-subjects.json". */
export interface CoverageSubject {
  script_line_id: string;
  topic_ja: string;
  search_terms: string[];
}

export interface SupportingFootage {
  id: string;
  lineIndex: number;
  label: string;
  shotInstruction?: string;
  editPurpose?: string;
  displayMode?: string;
  anchor?: string;
  preferredDurationMs?: number;
  assetPath?: string;
  assetAlt?: string;
}

/** A rectangle in canvas fractions (0 to 1). */
export interface SubjectBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CutPreview {
  path: string;
  alt: string;
  subjectBounds?: SubjectBounds[];
}

/** An account's script option as the planner reads it. */
export interface ScriptCandidate {
  id: string;
  title: string;
  concept?: string;
  estimatedSeconds?: number;
  lines: string[];
  telops?: CaptionCue[];
  /** One shooting instruction per line. */
  shotGuide?: string[];
  supportingFootage?: SupportingFootage[];
  cutPreviews?: CutPreview[];
  editPreview?: { path: string; alt: string };
  storyboard?: { path: string; alt: string };
}

export interface RuleSummary {
  fixed: number;
  semiFixed: number;
  variable: number;
}

export interface ScriptProductionPlan {
  schemaVersion: 1;
  candidateId: string;
  title: string;
  durationMs: number;
  canvas: BlueprintCanvas;
  durationRange: DurationRange;
  pacing: Omit<PlanPacing, "preferredDurationMs">;
  dialogue: PlanClip[];
  tracks: PlanTrack[];
  generationFlow: string[];
  storyboardPanels: StoryboardPanel[];
  bRollProfile: BRollProfile;
  coverageSubjects: CoverageSubject[];
  teacherBlueprintId: string;
  teacherBlueprintTitle: string;
  quality: PlanQuality;
  fidelity: PlanFidelity;
  ruleSummary: RuleSummary;
}

export interface PlanTrackDefinition {
  readonly id: PlanTrackId;
  readonly label: string;
  readonly group: PlanTrackGroup;
}

/** The ten tracks of every plan, always in this order. */
export const planTracks: readonly PlanTrackDefinition[] = Object.freeze([
  { id: "cut", label: "カット", group: "visual" },
  { id: "text", label: "テロップ", group: "visual" },
  { id: "sticker", label: "ステッカー", group: "visual" },
  { id: "effect", label: "エフェクト", group: "visual" },
  { id: "overlay", label: "全画面オーバーレイ", group: "visual" },
  { id: "main-video", label: "メイン動画", group: "visual" },
  { id: "b-roll", label: "B-roll", group: "visual" },
  { id: "speech", label: "セリフ", group: "audio" },
  { id: "bgm", label: "BGM", group: "audio" },
  { id: "se", label: "SE", group: "audio" },
] as const);
