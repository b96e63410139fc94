// The blueprint model: the teacher-video blueprint document and the pure functions over it that
// the template editor and the script planner use. Each function lives in the module named for
// its concern; this is the one import point for callers.
export * from "./types";
export { withTextStyleDefaults, textBoxHeight, countTextStyleDifferences, textStyleMembers } from "./textStyle";
export { anchorTextStyle, textBoxTopLeft, placeTextBoxAt } from "./textGeometry";
export { blueprintCanvas, defaultCanvasWidthPx, defaultCanvasHeightPx } from "./canvas";
export { estimateTextCapacity, textLines, visibleCharacterCount } from "./textCapacity";
export { inferTemplateUsage, inferTemplateRole, inferTemplateStage, contentModeFor, usageSearchText } from "./templateUsage";
export { adjustablePropertiesFor } from "./adjustableProperties";
export { applyItemDefaults, defaultEffectSettings, defaultVideoSettings, defaultAudioSettings } from "./itemDefaults";
export { effectiveInvariance, effectiveItemTiming, templateForItem } from "./itemReading";
export { normalizeBlueprintTimeline, normalizeBlueprint, deriveItemTemplate, keepTemplateChoices, trackKindNotAllowed, type TimelineNormalized } from "./normalize";
export { updateTemplate, updateBlueprintItem, confirmTextCalibration, selectConnectorCandidate } from "./editing";
export { defaultStickerStyle } from "./sticker";
export { createDefaultBlueprint, sampleBlueprintId } from "./sampleBlueprint";
export { copyJson, finiteNumber, finiteOr } from "./values";
