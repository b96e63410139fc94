// The captions of a new script: a few short cues a line, each laid into the teacher template
// that suits its role and length, paged to the template's capacity and timed along the line.
import { finiteNumber, finiteOr, type BlueprintItem, type BlueprintTextStyle, type TeacherVideoBlueprint } from "../templates/blueprint";
import { teacherTemplate } from "./teacherTemplates";
import { countCaptionCharacters } from "./captionCharacters";
import { clauseFragments, cueProgress, dedupeCues, highlightClause, isRedundantCaption, isWeakCue, type CaptionCue } from "./captionCues";
import { capacityFitRatio, fittedFontSize, templateFontSize } from "./captionFit";
import { capacityFromText, paginateCaption, type TextCapacity } from "./captionPages";
import { isRoleCompatible, lineRole } from "./captionRoles";
import { lineBreakIssues } from "./lineBreaks";
import { byStartThenEnd, copyPlain, itemSpan, lineIdOf, planClip } from "./planClip";
import { clipTextStyle, contentLines } from "./planGeometry";
import { textSwitchTarget } from "./planPacing";
import { outsideShapeCards } from "./planStickers";
import { copyTeacherItem, itemRules, pickTemplateItem, templateInstance } from "./planTemplates";
import type { PlanAdjustment, PlanClip, ScriptCandidate, TextCadence } from "./planTypes";
import { webViewWordSegmenter, type WordSegmenter } from "./wordSegmenter";

type Blueprint = Pick<TeacherVideoBlueprint, "timeline" | "templates" | "durationMs">;

/**
 * The cues of one line: its own cues without weak or repeated ones, topped up from the line's
 * clauses to one cue per caption switch (2 to 5), in the order they are spoken.
 */
export function captionCues(
  line: string,
  cues: readonly CaptionCue[],
  lineIndex: number,
  lineCount: number,
  durationMs: number,
  textCadence: Pick<TextCadence, "p75IntervalMs">,
  segmenter: WordSegmenter | null = webViewWordSegmenter,
): CaptionCue[] {
  const kept = dedupeCues(cues);
  const target = Math.max(kept.length, Math.min(5, Math.max(2, Math.ceil(durationMs / textSwitchTarget(textCadence)))));
  if (kept.length >= target) return kept;
  const fragments = clauseFragments(line, target, segmenter).filter((fragment) => !isWeakCue(fragment));
  const role = lineRole(line, lineIndex, lineCount);
  const list = [...kept];
  fragments.forEach((text, index) => {
    if (list.length >= target || list.some((cue) => isRedundantCaption(cue.text, text))) return;
    const anchor = index === 0 ? "lead" : index === fragments.length - 1 ? "tail" : "center";
    list.push({ lineIndex, text, role, anchor });
  });
  const spoken = list
    .map((cue, index) => ({ cue, index, progress: cueProgress(line, cue, index, list.length) }))
    .sort((a, b) => a.progress - b.progress || a.index - b.index)
    .map((entry) => entry.cue);
  return dedupeCues(spoken);
}

/**
 * The line's time shared among its caption pages by their length, each page's share held
 * within 85 % to 115 % of an even one; the last page ends with the line.
 */
export function captionTimeSlots(lineClip: Pick<PlanClip, "startMs" | "endMs">, pages: readonly string[]): { startMs: number; endMs: number }[] {
  if (pages.length === 0) return [];
  const span = Math.max(1, lineClip.endMs - lineClip.startMs);
  const lengths = pages.map((page) => Math.max(1, countCaptionCharacters(page)));
  const mean = lengths.reduce((sum, length) => sum + length, 0) / lengths.length;
  const weights = lengths.map((length) => Math.min(1.15, Math.max(0.85, length / mean)));
  const total = weights.reduce((sum, weight) => sum + weight, 0);
  let cursor = lineClip.startMs;
  return weights.map((weight, index) => {
    const startMs = cursor;
    const planned = index === pages.length - 1 ? lineClip.endMs : Math.min(lineClip.endMs, startMs + Math.round((span * weight) / total));
    cursor = Math.max(planned, startMs + 1);
    return { startMs, endMs: cursor };
  });
}

/**
 * A caption that reads badly loses its line feeds, and one larger than its template's capacity
 * is drawn smaller; its label follows a changed text or size.
 */
export function tidyCaption(caption: PlanClip, segmenter: WordSegmenter | null = webViewWordSegmenter): PlanClip {
  const style = clipTextStyle(caption);
  const template = caption.template;
  if (style === undefined || template === undefined) return caption;
  const original = contentLines(style).join("\n");
  const next: BlueprintTextStyle = copyPlain(style);
  const adjustments = [...template.adjustments];
  let content = original;
  if (lineBreakIssues(content, segmenter).length > 0) {
    content = content.replaceAll("\n", "");
    next.content = content;
    adjustments.push({ property: "text.lineBreaks", reason: "日本語の語中分割と1〜2文字だけの孤立表示を除去" });
  }
  const capacity = template.sourceDefaults.textCapacity;
  if (capacity !== undefined && capacityFitRatio(content, capacity) < 1) {
    next.fontSizePx = fittedFontSize(content, capacity, templateFontSize(caption, style));
    adjustments.push({ property: "text.fontSizePx", reason: "自然な語境界を保ったままテンプレート表示容量へ収めるため微縮小" });
  }
  const changed = content !== original || next.fontSizePx !== style.fontSizePx;
  return {
    ...caption,
    label: changed ? content : caption.label,
    template: { ...template, properties: { ...template.properties, text: next }, adjustments },
  };
}

const rotationAdjustment: PlanAdjustment = {
  property: "templateId",
  reason: "同じ表示パターンの連続を避けるため、同じ役割の教師テンプレートへ差し替え",
};

/**
 * Captions where a third (or later) one in a row would come from the same teacher template moved
 * to another template of a fitting role that holds the text on one page; the run counts anew
 * from the template that took it.
 */
export function rotateCaptionTemplates(
  captions: readonly PlanClip[],
  freeTemplates: readonly BlueprintItem[],
  blueprint: Blueprint,
  segmenter: WordSegmenter | null = webViewWordSegmenter,
): PlanClip[] {
  const pool = outsideShapeCards(blueprint, freeTemplates);
  let runSource: string | undefined;
  let run = 0;
  return byStartThenEnd(captions).map((caption, position) => {
    const source = caption.sourceItemId;
    if (source === undefined) {
      runSource = undefined;
      run = 0;
      return caption;
    }
    run = source === runSource ? run + 1 : 1;
    runSource = source;
    const template = caption.template;
    const content = template?.properties.text?.content;
    if (run < 3 || template === undefined || typeof content !== "string" || content === "") return caption;

    const role = caption.semanticRole ?? template.usage?.role ?? "general";
    const characters = countCaptionCharacters(content);
    const flat = content.replaceAll("\n", "");
    const candidates = pool
      .filter((item) => item.id !== source)
      .flatMap((item) => {
        const candidate = teacherTemplate(blueprint, item);
        const text = candidate?.defaults.text;
        const capacity = candidate?.defaults.textCapacity;
        const candidateRole = candidate?.usage?.role ?? "general";
        if (text == null || capacity == null || !isRoleCompatible(role, candidateRole)) return [];
        if (finiteOr(capacity.maxCharacters, 0) < characters) return [];
        const pages = paginateCaption(flat, capacity, segmenter);
        if (pages.length !== 1 || pages[0] === undefined) return [];
        const rank = (candidateRole === role ? 2 : 0) + (candidate?.usage?.stage === template.usage?.stage ? 1 : 0);
        return [{ item, text, page: pages[0], rank, maxCharacters: finiteOr(capacity.maxCharacters, 0) }];
      })
      .sort((a, b) => b.rank - a.rank || b.maxCharacters - a.maxCharacters || itemSpan(a.item).startMs - itemSpan(b.item).startMs);
    const chosen = candidates[position % Math.max(1, Math.min(4, candidates.length))];
    if (chosen === undefined) return caption;

    runSource = chosen.item.id;
    run = 1;
    const rules = itemRules(chosen.item);
    return planClip({
      ...caption,
      sourceItemId: chosen.item.id,
      invariance: rules.invariance,
      timingMode: rules.timingMode === "fixed" ? "anchor-relative" : rules.timingMode,
      template: templateInstance(blueprint, chosen.item, { text: { ...copyPlain(chosen.text), content: chosen.page } }, [...template.adjustments, rotationAdjustment]),
    });
  });
}

interface PlannedCue {
  cue: CaptionCue;
  item: BlueprintItem | undefined;
  capacity: TextCapacity | undefined;
  pages: string[];
}

/** The cue page's text style: the template's text holding the page, shrunk to fit, placed as the teacher placed it. */
function pageStyle(defaultText: BlueprintTextStyle, page: string, capacity: TextCapacity | undefined, cue: CaptionCue): { style: BlueprintTextStyle; scale: number } {
  const scale = capacity === undefined ? 1 : Math.max(0.65, capacityFitRatio(page, capacity));
  // A template text without a font size stays without one (and so is left out of the layout
  // rules) rather than being drawn at a made-up size.
  const baseSize = finiteNumber(defaultText.fontSizePx);
  const fontSizePx = baseSize === undefined ? defaultText.fontSizePx : Math.round(baseSize * scale);
  const lines = page.split("\n").length;
  const maxHeight =
    finiteNumber(defaultText.maxHeight) ??
    (baseSize === undefined
      ? defaultText.maxHeight
      : Math.ceil(fontSizePx * finiteOr(defaultText.lineHeight, 1) * lines + 2 * finiteOr(defaultText.backgroundPaddingY, 0)));
  const placement = Object.fromEntries(
    (["horizontalAnchor", "verticalAnchor", "x", "y", "textAlign"] as const)
      .filter((member) => cue.placement?.[member] !== undefined)
      .map((member) => [member, cue.placement?.[member]]),
  );
  return { style: { ...copyPlain(defaultText), content: page, fontSizePx, maxHeight, ...placement }, scale };
}

interface CaptionContext {
  candidate: Pick<ScriptCandidate, "id">;
  blueprint: Blueprint;
  textCadence: Pick<TextCadence, "medianIntervalMs">;
  lineIndex: number;
  lineCount: number;
  line: string;
}

function pageCaption(context: CaptionContext, planned: PlannedCue, cueIndex: number, pageIndex: number, slot: { startMs: number; endMs: number }): PlanClip {
  const { candidate, blueprint, lineIndex } = context;
  const page = planned.pages[pageIndex] ?? "";
  const plain = {
    id: `${candidate.id}-text-${lineIndex + 1}-${cueIndex + 1}-${pageIndex + 1}`,
    track: "text" as const,
    label: page,
    ...slot,
    lineId: lineIdOf(lineIndex),
    captionGroupId: `${candidate.id}-text-${lineIndex + 1}-${cueIndex + 1}`,
  };
  const { item, capacity, cue } = planned;
  if (item === undefined) return planClip({ ...plain, invariance: "variable", timingMode: "free" });

  const rules = itemRules(item);
  const defaultText = teacherTemplate(blueprint, item)?.defaults.text ?? item.text ?? undefined;
  const laid = defaultText == null ? undefined : pageStyle(defaultText, page, capacity, cue);
  const interval = (finiteOr(context.textCadence.medianIntervalMs, 1800) / 1000).toFixed(2);
  const adjustments: PlanAdjustment[] = [
    { property: "text.content", reason: "セリフ全文ではなく、視聴を補助する要点テロップとして設計" },
    { property: "timing", reason: `教師テロップの切替間隔（中央値 ${interval}秒）を基準に配置` },
  ];
  if (capacity !== undefined && page.includes("\n")) {
    adjustments.push({ property: "text.lineBreaks", reason: `許容 ${capacity.maxCharactersPerLine}文字／行に合わせて自動改行` });
  }
  if (capacity !== undefined && planned.pages.length > 1) {
    adjustments.push({ property: "text.pagination", reason: `許容 ${capacity.maxCharacters}文字に合わせて${planned.pages.length}個へ分割` });
  }
  if (laid !== undefined && laid.scale < 1) {
    adjustments.push({ property: "text.fontSizePx", reason: "分割禁止語を保持したままテンプレート枠へ収めるため微縮小" });
  }
  if (cue.placement !== undefined) adjustments.push({ property: "text.position", reason: "教師構成から学習した上下左右アンカーと整列を適用" });
  return planClip({
    ...plain,
    invariance: rules.invariance,
    timingMode: rules.timingMode === "fixed" ? "anchor-relative" : rules.timingMode,
    sourceItemId: item.id,
    semanticRole: cue.role ?? lineRole(context.line, lineIndex, context.lineCount),
    placementHint: copyPlain(cue.placement),
    template: templateInstance(blueprint, item, laid === undefined ? {} : { text: laid.style }, adjustments),
  });
}

/** The default cues of a script without telops: each line's highlight. */
export function highlightCues(lines: readonly string[], segmenter: WordSegmenter | null = webViewWordSegmenter): CaptionCue[] {
  return lines.map((line, lineIndex) => ({
    lineIndex,
    text: highlightClause(line, segmenter),
    role: lineRole(line, lineIndex, lines.length),
    anchor: "center",
  }));
}

/**
 * The plan's captions: the teacher's preserved texts as they were, and the new script's cues laid
 * into the teacher's free templates, rotated and tidied, sorted by start.
 */
export function designCaptions(
  candidate: Pick<ScriptCandidate, "id" | "lines" | "telops">,
  dialogue: readonly PlanClip[],
  blueprint: Blueprint,
  textItems: readonly BlueprintItem[],
  durationMs: number,
  textCadence: Pick<TextCadence, "p75IntervalMs" | "medianIntervalMs">,
  segmenter: WordSegmenter | null = webViewWordSegmenter,
): PlanClip[] {
  const lines = candidate.lines ?? [];
  const teacherMs = finiteOr(blueprint.durationMs, 0);
  const preserved: PlanClip[] = [];
  const free: BlueprintItem[] = [];
  for (const item of textItems) {
    const rules = itemRules(item);
    const keeps = teacherTemplate(blueprint, item)?.usage?.contentMode === "preserve" && (rules.invariance === "fixed" || rules.timingMode === "fixed");
    if (keeps) preserved.push(copyTeacherItem(item, "text", teacherMs, durationMs, blueprint));
    else free.push(item);
  }
  const telops = candidate.telops ?? [];
  const cues = telops.length > 0 ? telops : highlightCues(lines, segmenter);

  const designed: PlanClip[] = [];
  dialogue.forEach((lineClip, lineIndex) => {
    const line = lines[lineIndex] ?? lineClip.label;
    const lineCues = captionCues(
      line,
      cues.filter((cue) => cue.lineIndex === lineIndex),
      lineIndex,
      lines.length,
      lineClip.endMs - lineClip.startMs,
      textCadence,
      segmenter,
    );
    const planned: PlannedCue[] = lineCues.map((cue, cueIndex) => {
      const item = pickTemplateItem(blueprint, free, cue.text, lineIndex, lines.length, cue.role, cueIndex);
      if (item === undefined) return { cue, item, capacity: undefined, pages: [cue.text] };
      const capacity = teacherTemplate(blueprint, item)?.defaults.textCapacity ?? capacityFromText(item);
      return { cue, item, capacity, pages: paginateCaption(cue.text, capacity, segmenter) };
    });
    const slots = captionTimeSlots(
      lineClip,
      planned.flatMap((entry) => entry.pages),
    );
    const context: CaptionContext = { candidate, blueprint, textCadence, lineIndex, lineCount: lines.length, line };
    let slotIndex = 0;
    planned.forEach((entry, cueIndex) => {
      entry.pages.forEach((_, pageIndex) => {
        const slot = slots[slotIndex] ?? { startMs: lineClip.startMs, endMs: lineClip.endMs };
        slotIndex += 1;
        designed.push(pageCaption(context, entry, cueIndex, pageIndex, slot));
      });
    });
  });
  const rotated = rotateCaptionTemplates(designed, free, blueprint, segmenter);
  return byStartThenEnd([...preserved, ...rotated].map((caption) => tidyCaption(caption, segmenter)));
}
