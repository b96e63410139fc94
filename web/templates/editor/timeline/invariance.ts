// How an item's invariance across the compared teacher videos reads on its block.
import { finiteNumber, type InvarianceLevel, type ItemInvariance } from "../../blueprint";

export const invarianceLevelLabels: Readonly<Record<InvarianceLevel, string>> = {
  fixed: "完全固定",
  "semi-fixed": "半固定",
  variable: "可変",
};

export interface InvarianceBadge {
  level: "fixed" | "semi-fixed";
  levelText: string;
  /** A closed lock for fixed, a half-filled one for semi-fixed. */
  icon: "lock-closed" | "lock-half";
  /** "×1", "×3", "×1–3". */
  visibleCount: string;
  /** "1回", "3回", "1〜3回". */
  spokenCount: string;
  /** The badge's label and tooltip: level, "・" and the spoken count. */
  label: string;
}

function counts(invariance: ItemInvariance): { visible: string; spoken: string } {
  const occurrence = invariance.occurrence;
  if (occurrence?.mode === "single") return { visible: "×1", spoken: "1回" };
  // An analysis that gave only one bound counts that bound for both; one that gave none, once.
  const min = finiteNumber(occurrence?.minCount) ?? finiteNumber(occurrence?.maxCount) ?? 1;
  const max = finiteNumber(occurrence?.maxCount) ?? min;
  if (min === max) return { visible: `×${min}`, spoken: `${min}回` };
  return { visible: `×${min}–${max}`, spoken: `${min}〜${max}回` };
}

/** The badge of an item's effective invariance; none for a variable item or none at all. */
export function invarianceBadge(invariance: ItemInvariance | undefined): InvarianceBadge | undefined {
  if (invariance === undefined) return undefined;
  const { level } = invariance;
  if (level !== "fixed" && level !== "semi-fixed") return undefined;
  const levelText = invarianceLevelLabels[level];
  const { visible, spoken } = counts(invariance);
  return {
    level,
    levelText,
    icon: level === "fixed" ? "lock-closed" : "lock-half",
    visibleCount: visible,
    spokenCount: spoken,
    label: `${levelText}・${spoken}`,
  };
}

export function comparisonStatusLabel(status: unknown): string {
  if (status === "confirmed") return "比較確定";
  if (status === "provisional") return "暫定比較";
  return "未比較";
}
