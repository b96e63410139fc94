import type { AudioSettings, BlueprintItem, EffectSettings, VideoSettings } from "./types";
import { copyJson } from "./values";

const has = (label: string, ...words: string[]) => words.some((word) => label.includes(word));

// Effect presets named by words of the label, in the order they are listed on the item.
const effectPresetWords: readonly (readonly [string, readonly string[]])[] = [
  ["punch-zoom", ["パンチ", "ズーム"]],
  ["text-pop", ["文字ポップ", "ポップ"]],
  ["confetti", ["紙吹雪"]],
  ["blur", ["ブラー"]],
  ["whip", ["ウィップ"]],
  ["hand-wave", ["手振り"]],
];

export function defaultEffectSettings(label: string): EffectSettings {
  const presetIds = effectPresetWords.filter(([, words]) => has(label, ...words)).map(([preset]) => preset);
  return { presetIds: presetIds.length > 0 ? presetIds : ["custom"], target: has(label, "文字") ? "text" : "full-frame" };
}

export function defaultVideoSettings(item: BlueprintItem): VideoSettings {
  const label = item.label ?? "";
  const shotType = has(label, "寄り", "手元") ? "detail" : has(label, "ミディアム") ? "medium" : undefined;
  return {
    sourceRole: item.kind === "b-roll" ? "b-roll" : "talking-head",
    ...(shotType === undefined ? {} : { shotType }),
    transitionIn: has(label, "ウィップ") ? "whip" : "hard-cut",
    transitionOut: "hard-cut",
    motion: has(label, "ズーム") ? "zoom" : "source",
    cropMode: "cover",
    playbackRate: 1,
    opacity: 100,
  };
}

export function defaultAudioSettings(item: BlueprintItem): AudioSettings {
  const sourceRole = item.kind === "bgm" ? "music-bed" : item.kind === "se" ? "sound-effect" : item.speech?.delivery === "voice-over" ? "voice-over" : "dialogue";
  // Only a bed that runs under the whole video repeats.
  return { sourceRole, loop: item.kind === "bgm" && item.durationMode === "full-video", playbackRate: 1, pan: 0 };
}

/**
 * A copy of the item with its template id and, where the item has none, the settings record its
 * kind needs, guessed from its label. Records the item already has are never touched.
 */
export function applyItemDefaults(item: BlueprintItem): BlueprintItem {
  const next = copyJson(item);
  next.templateId ??= `tpl-${item.id}`;
  switch (next.kind) {
    case "effect":
      next.effect ??= defaultEffectSettings(next.label ?? "");
      break;
    case "main-video":
    case "b-roll":
      next.video ??= defaultVideoSettings(next);
      break;
    case "speech":
    case "bgm":
    case "se":
      next.audio ??= defaultAudioSettings(next);
      break;
    default:
      break;
  }
  return next;
}
