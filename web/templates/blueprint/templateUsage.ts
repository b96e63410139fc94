import type { BlueprintItem, BlueprintKind, ContentMode, InvarianceLevel, TemplateRole, TemplateStage, TemplateUsage } from "./types";
import { finiteOr } from "./values";

const stageTexts: Readonly<Record<TemplateStage, string>> = {
  opening: "冒頭",
  development: "展開部",
  resolution: "解決部",
  closing: "終盤",
  "full-video": "動画全体",
};

const roleTexts: Readonly<Record<TemplateRole, string>> = {
  hook: "視聴を止める冒頭フック",
  context: "前提や状況の説明",
  problem: "悩み・不安の提示",
  proof: "根拠や実績の提示",
  transition: "話題や場面の転換",
  benefit: "価値やベネフィットの提示",
  offer: "価格・告知・オファー",
  cta: "行動喚起",
  brand: "ブランドの継続表示",
  support: "理解を補助する場面",
  general: "本文の編集",
};

const kindTexts: Readonly<Record<BlueprintKind, string>> = {
  text: "テロップ",
  sticker: "ステッカー",
  effect: "エフェクト",
  overlay: "全画面オーバーレイ",
  "main-video": "メイン映像",
  "b-roll": "B-roll",
  speech: "セリフ",
  bgm: "BGM",
  se: "SE",
};

// Words that give an item its role, tried in this order after the speech roles "hook",
// "transition" and "cta"; matching is case-sensitive.
const roleKeywords: readonly (readonly [TemplateRole, readonly string[]])[] = [
  ["hook", ["フック", "冒頭", "地域", "価格"]],
  ["problem", ["悩", "不安", "自信", "怖"]],
  ["proof", ["実績", "理由", "証拠", "店舗数"]],
  ["benefit", ["特典", "無料", "目標", "価値", "ベネフィット"]],
  ["offer", ["オープン", "月額", "円"]],
  ["transition", ["転換", "切替", "導入"]],
  ["brand", ["ロゴ", "店舗名", "ブランド", "KORVENA FIT"]],
];

const callToActionWords = ["CTA", "LINE", "DM", "見学", "入会", "連絡", "お待ち"];

const containsAny = (text: string, words: readonly string[]) => words.some((word) => text.includes(word));

/** The text the role keywords are looked for in: id, label, on-screen text and transcript. */
export function usageSearchText(item: BlueprintItem): string {
  return [item.id, item.label, item.text?.content, item.speech?.transcript].map((part) => part ?? "").join(" ");
}

/** The item's role in the video: its speech role first, then the keyword table, first match wins. */
export function inferTemplateRole(item: BlueprintItem): TemplateRole {
  const speechRole = item.speech?.role;
  if (speechRole === "hook") return "hook";
  if (speechRole === "transition") return "transition";
  const text = usageSearchText(item);
  if (speechRole === "cta" || containsAny(text, callToActionWords)) return "cta";
  for (const [role, words] of roleKeywords) if (containsAny(text, words)) return role;
  return speechRole === "body" ? "context" : "general";
}

/** Where the item starts within the video, by its share of the duration. */
export function inferTemplateStage(item: BlueprintItem, videoDurationMs: number): TemplateStage {
  if (item.durationMode === "full-video") return "full-video";
  const duration = finiteOr(videoDurationMs, 0);
  const position = duration > 0 ? finiteOr(item.startMs, 0) / duration : 0;
  if (position < 0.18) return "opening";
  if (position < 0.58) return "development";
  if (position < 0.82) return "resolution";
  return "closing";
}

export function contentModeFor(level: InvarianceLevel | undefined): ContentMode {
  if (level === "fixed") return "preserve";
  if (level === "semi-fixed") return "adapt";
  return "replace";
}

/** What a template is for: role, stage, how freely its content may change, and a sentence saying so. */
export function inferTemplateUsage(item: BlueprintItem, videoDurationMs: number, level: InvarianceLevel | undefined): TemplateUsage {
  const role = inferTemplateRole(item);
  const stage = inferTemplateStage(item, videoDurationMs);
  const contentMode = contentModeFor(level);
  const span = item.durationMode === "full-video" ? "全尺" : "区間";
  return {
    role,
    stage,
    whenToUse: `${stageTexts[stage]}で${roleTexts[role]}を行う${kindTexts[item.kind]}として使用`,
    labels: [...new Set([item.kind, role, stage, span, contentMode])],
    contentMode,
  };
}
