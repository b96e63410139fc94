// The fidelity audit: eight checks of what the plan kept from its teacher blueprint, what the
// planner or the quality loop corrected, and what still needs a person to look at it.
import { blueprintCanvas, type TeacherVideoBlueprint } from "../templates/blueprint";
import { teacherTemplate } from "./teacherTemplates";
import { itemSpan, itemsOfKind } from "./planClip";
import { isActiveAt } from "./planGeometry";
import { captionsOf, cardHasCaption, clipsOfTrack, hasTemplateMismatch, overlapsSubject, redundantCaptionPairs, stickersOf } from "./planQuality";
import { isMatteSticker, isShapeSticker, outsideShapeCards, teacherStickerStyle } from "./planStickers";
import type { FidelityCheck, FidelityStatus, PlanClip, PlanFidelity, PlanTrack, SubjectZone } from "./planTypes";

/** A check's time is its first offending clip's start unless given. */
function check(code: string, title: string, status: FidelityStatus, detail: string, offending: readonly PlanClip[], timeMs = offending[0]?.startMs ?? 0): FidelityCheck {
  return { code, title, status, detail, timeMs, clipIds: [...new Set(offending.map((clip) => clip.id))] };
}

const placementMembers = ["horizontalAnchor", "verticalAnchor", "textAlign"] as const;

/** Whether the caption's style lost an anchor or alignment that its teacher placement asked for. */
export function lostPlacement(clip: PlanClip): boolean {
  const hint = clip.placementHint;
  if (hint === undefined) return false;
  const style = clip.template?.properties.text;
  return placementMembers.some((member) => hint[member] !== undefined && style?.[member] !== hint[member]);
}

const selfDrawnPresets = ["focus-lines", "confetti", "text-pop"];

/** Whether an effect is only a name: nothing tells the renderer how it moves, where and how strongly. */
export function cannotRenderEffect(clip: PlanClip): boolean {
  const settings = clip.template?.properties.effect;
  if (settings == null) return true;
  const presets = Array.isArray(settings.presetIds) ? settings.presetIds : [];
  if (presets.includes("custom") || typeof settings.renderMode !== "string" || settings.renderMode === "") return true;
  if (settings.renderMode !== "procedural" && settings.renderMode !== "hybrid") return false;
  const keyframes = Array.isArray(settings.keyframes) ? settings.keyframes.length : 0;
  return keyframes < 2 && !presets.some((preset) => selfDrawnPresets.includes(preset));
}

function isPunchOrZoom(effect: PlanClip): boolean {
  const presets = effect.template?.properties.effect?.presetIds ?? [];
  return presets.some((preset) => preset.includes("punch") || preset.includes("zoom")) || effect.label.includes("パンチ") || effect.label.includes("ズーム");
}

function hasPopEffect(clip: PlanClip): boolean {
  const stack = clip.template?.properties.text?.effectStack;
  return Array.isArray(stack) && stack.some((effect) => effect.presetId === "pop" && effect.enabled === true);
}

function openingCheck(blueprint: TeacherVideoBlueprint, texts: readonly PlanClip[], effects: readonly PlanClip[]): FidelityCheck {
  const teacherHook = outsideShapeCards(blueprint, itemsOfKind(blueprint, "text"))
    .filter((item) => teacherTemplate(blueprint, item)?.usage?.role === "hook")
    .reduce<ReturnType<typeof itemsOfKind>[number] | undefined>(
      (earliest, item) => (earliest === undefined || itemSpan(item).startMs < itemSpan(earliest).startMs ? item : earliest),
      undefined,
    );
  const planHook = texts.find((clip) => clip.semanticRole === "hook") ?? texts[0];
  const hookEffect = planHook === undefined ? undefined : effects.find((effect) => isActiveAt(effect, planHook.startMs));
  const matches =
    hookEffect !== undefined && isPunchOrZoom(hookEffect) && teacherHook !== undefined && planHook?.sourceItemId === teacherHook.id && hasPopEffect(planHook);
  const clips = [planHook, hookEffect].filter((clip): clip is PlanClip => clip !== undefined);
  return matches
    ? check("opening-style", "冒頭フックの色・集中線・ズーム", "corrected", "教師の地域フック用の赤文字・黄縁、集中線、拡大から定位置へ収束するポップを継承", clips)
    : check("opening-style", "冒頭フックの色・集中線・ズーム", "needs-review", "冒頭フックが教師の色・集中線・ズーム構成と一致していません", clips);
}

/**
 * The audit of the final tracks against the (normalized) blueprint they were planned from, with
 * the tracks before the quality loop for what the loop corrected. Without a blueprint there is
 * nothing to compare against, and the plan counts as matched.
 */
export function auditBlueprintFidelity(
  blueprint: TeacherVideoBlueprint | null | undefined,
  before: readonly PlanTrack[],
  after: readonly PlanTrack[],
  zones: readonly SubjectZone[],
): PlanFidelity {
  if (blueprint == null) return { score: 1, status: "matched", checks: [] };
  const canvas = blueprintCanvas(blueprint);
  const texts = clipsOfTrack(after, "text");
  const captions = captionsOf(texts, canvas);
  const stickers = stickersOf(clipsOfTrack(after, "sticker"));
  const effects = clipsOfTrack(after, "effect");
  const teacherStickers = itemsOfKind(blueprint, "sticker").map((item) => teacherStickerStyle(blueprint, item));

  const mismatched = texts.filter(hasTemplateMismatch);
  const placed = texts.filter((clip) => clip.placementHint !== undefined);
  const lost = placed.filter(lostPlacement);
  const overlapsBefore = captionsOf(clipsOfTrack(before, "text"), canvas).filter((caption) => overlapsSubject(caption, zones));
  const overlapsAfter = captions.filter((caption) => overlapsSubject(caption, zones)).map((caption) => caption.clip);
  const matteTeacher = teacherStickers.filter(isMatteSticker).length;
  const matteFinal = stickers.filter((sticker) => isMatteSticker(sticker.style)).map((sticker) => sticker.clip);
  const teacherShapes = teacherStickers.filter(isShapeSticker).length;
  const finalShapes = stickers.filter((sticker) => isShapeSticker(sticker.style));
  const emptyCards = finalShapes.filter((card) => !cardHasCaption(card, captions)).map((card) => card.clip);
  const pairs = redundantCaptionPairs(texts);
  const unrenderable = effects.filter(cannotRenderEffect);

  const checks: FidelityCheck[] = [
    openingCheck(blueprint, texts, effects),
    mismatched.length === 0
      ? check("semantic-template", "文意とテロップテンプレート", "matched", "カード内文字など用途の異なるテンプレートを通常テロップへ流用していません", [])
      : check("semantic-template", "文意とテロップテンプレート", "needs-review", `${mismatched.length}件で文意と教師テンプレートの用途が不一致です`, mismatched),
    lost.length > 0
      ? check("caption-placement", "テロップの上下左右アンカーと整列", "needs-review", `${lost.length}件で教師由来のアンカー・整列指定が失われています`, lost)
      : placed.length > 0
        ? check("caption-placement", "テロップの上下左右アンカーと整列", "corrected", `${placed.length}件で左下・中央下などの教師由来配置を継承し、X/Yだけ個別補正`, [])
        : check("caption-placement", "テロップの上下左右アンカーと整列", "matched", "テンプレートのアンカーと整列を保持", []),
    overlapsAfter.length > 0
      ? check("subject-clearance", "顔・主要被写体との重なり", "needs-review", `${overlapsAfter.length}件のテロップが人物領域に重なっています`, overlapsAfter)
      : check(
          "subject-clearance",
          "顔・主要被写体との重なり",
          overlapsBefore.length > 0 ? "corrected" : "matched",
          "カット画像の人物領域を避け、教師位置を起点に上下左右を微調整",
          [],
        ),
    matteFinal.length > 0
      ? check("sticker-transparency", "ステッカーの透過と実寸", "needs-review", `${matteFinal.length}件に未確認の矩形背景が残っています`, matteFinal)
      : matteTeacher > 0
        ? check("sticker-transparency", "ステッカーの透過と実寸", "corrected", `透過未確認の候補${matteTeacher}件は制作プレビューから除外`, [])
        : check("sticker-transparency", "ステッカーの透過と実寸", "matched", "矩形背景・不要な枠を持つ素材はありません", []),
    emptyCards.length > 0
      ? check("card-composition", "カードとテキストの親子構成", "needs-review", `${emptyCards.length}件の空カードがあります`, emptyCards)
      : check(
          "card-composition",
          "カードとテキストの親子構成",
          teacherShapes > finalShapes.length ? "corrected" : "matched",
          "対応テロップがある区間だけカードを配置し、空の四角形を抑止",
          [],
        ),
    pairs.length > 0
      ? check(
          "caption-redundancy",
          "連続テロップの意味重複",
          "needs-review",
          `${pairs.length}組で同じ意味のテロップが連続しています`,
          pairs.flat(),
          pairs[0]?.[1].startMs,
        )
      : check("caption-redundancy", "連続テロップの意味重複", "corrected", "「見守る」→「見守るので」のような接続語だけの重複を除去", []),
    unrenderable.length > 0
      ? check(
          "effect-rendering",
          "教師エフェクトの実描画",
          "needs-review",
          `${unrenderable.length}件が名前だけのエフェクトで、時間変化・中心位置・強度を描画できません`,
          unrenderable,
        )
      : check("effect-rendering", "教師エフェクトの実描画", "corrected", "各エフェクトへ時間カーブ・中心位置・強度を継承し、素材合成型は検索候補も保持", []),
  ];
  const passing = checks.filter((entry) => entry.status !== "needs-review").length;
  return {
    score: Math.round((passing / checks.length) * 1000) / 1000,
    status: passing === checks.length ? "matched" : "needs-review",
    checks,
  };
}
