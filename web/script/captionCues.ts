import { characterLength, countCaptionCharacters, normalizeCaptionText, toCharacters } from "./captionCharacters";
import { bestChunkBreak, cutAtChunkBreaks } from "./lineBreaks";
import { webViewWordSegmenter, type WordSegmenter } from "./wordSegmenter";

export type CueAnchor = "lead" | "center" | "tail";

export interface CuePlacement {
  horizontalAnchor?: "left" | "center" | "right";
  verticalAnchor?: "top" | "center" | "bottom";
  x?: number;
  y?: number;
  textAlign?: string;
}

/** One on-screen caption planned for a script line; an account's telop cues have this shape without a placement. */
export interface CaptionCue {
  /** 0-based index of the script line. */
  lineIndex: number;
  text: string;
  role?: string;
  anchor: CueAnchor;
  placement?: CuePlacement;
}

function splitClauses(line: string): string[] {
  return line
    .split(/[。！？!?]/u)
    .flatMap((sentence) => sentence.split(/[、，]/u))
    .map((clause) => clause.trim())
    .filter((clause) => clause !== "");
}

function firstCharacters(text: string, count: number): string {
  return toCharacters(text).slice(0, count).join("");
}

const highlightWords = ["初心者", "無料", "見学", "LINE", "DM", "不安", "怖", "一緒", "大切", "目標", "続"];
const leadingConnective = /^(?:実は|でも|だから|そして|また)[、，]?/u;
const trailingKoto = /(?:という)?こと(?:です|になります)?$/u;
const trailingRequest = /(?:してください|してみてください)$/u;

/** The default caption of a line: its most telling clause, without connectives and request tails, at most 24 characters. */
export function highlightClause(line: string, segmenter: WordSegmenter | null = webViewWordSegmenter): string {
  let best = line;
  let bestScore = -Infinity;
  splitClauses(line).forEach((clause, position) => {
    const keyword = /[0-9]/u.test(clause) || highlightWords.some((word) => clause.includes(word));
    const score = (keyword ? 80 : 0) + Math.min(28, countCaptionCharacters(clause)) - 2 * position;
    if (score > bestScore) {
      best = clause;
      bestScore = score;
    }
  });
  const highlight = best.replace(leadingConnective, "").replace(trailingKoto, "").replace(trailingRequest, "").trim();
  if (characterLength(highlight) <= 24) return highlight;
  return firstCharacters(highlight, bestChunkBreak(highlight, 24, segmenter)).trim();
}

const fragmentLimit = 18;

/** Up to `count` short caption fragments of a line, spread evenly over it. */
export function clauseFragments(line: string, count: number, segmenter: WordSegmenter | null = webViewWordSegmenter): string[] {
  const fragments = splitClauses(line)
    .map((clause) => clause.replace(leadingConnective, ""))
    .filter((clause) => clause !== "")
    .flatMap((clause) => cutAtChunkBreaks(clause, fragmentLimit, (rest) => countCaptionCharacters(rest) > fragmentLimit, segmenter))
    .map((fragment) =>
      fragment
        .replace(/(?:です|ます|でした|ました)$/u, "")
        .replace(/(?:という)?こと$/u, "")
        .trim(),
    )
    .filter((fragment) => countCaptionCharacters(fragment) >= 3);
  if (fragments.length <= count) return fragments;
  const picked: string[] = [];
  for (let k = 0; k < count; k += 1) {
    const fragment = fragments[Math.round((k * (fragments.length - 1)) / Math.max(1, count - 1))];
    if (fragment !== undefined) picked.push(fragment);
  }
  return picked;
}

// Captions that say the same thing in other words, in the account's scripts, share a topic key.
const topicRules: readonly { key: string; matches: (text: string) => boolean }[] = [
  { key: "周り-慣れた人ばかり", matches: (t) => /周り.*慣れ.*人ばかり/u.test(t) },
  { key: "そう-感じていませんか", matches: (t) => /^そう.*(?:思|感じ).*(?:ありませんか|いませんか)/u.test(t) },
  { key: "一人-頑張らなくていい", matches: (t) => /一人.*頑張/u.test(t) && /必要はありません|なくていい/u.test(t) },
  { key: "最初-追い込まない", matches: (t) => /(?:最初|初日).*追い込/u.test(t) },
  { key: "スタッフ-見守る", matches: (t) => /スタッフ.*見守/u.test(t) || t === "見守るので" },
];

/** The topic a caption speaks of, from its normalised text, or null. */
export function captionTopicKey(text: string): string | null {
  const normalized = normalizeCaptionText(text);
  return topicRules.find((rule) => rule.matches(normalized))?.key ?? null;
}

/** The normalised caption without its connective and particle tails, for comparing two captions. */
export function captionStem(text: string): string {
  return normalizeCaptionText(text)
    .replace(/(?:という)?(?:こと|ため)$/u, "")
    .replace(/(?:なので|ので|から|なら|けれど|けど|では|には|とは|ても|でも|です|ます)$/u, "")
    .replace(/[はも]$/u, "");
}

/** Whether two captions repeat each other: the same topic, or one stem inside the other. */
export function isRedundantCaption(a: string, b: string): boolean {
  const topicA = captionTopicKey(a);
  if (topicA !== null && topicA === captionTopicKey(b)) return true;
  const stemA = captionStem(a);
  const stemB = captionStem(b);
  return stemA !== "" && stemB !== "" && (stemA.includes(stemB) || stemB.includes(stemA));
}

/** A caption too short to stand alone that stops on a particle or a connective. */
export function isWeakCue(text: string): boolean {
  const normalized = normalizeCaptionText(text);
  return countCaptionCharacters(normalized) < 6 && /(?:は|も|ので|から|なら|けど|ため)$/u.test(normalized);
}

/** The cues in order, without weak ones and without those that repeat a cue already kept. */
export function dedupeCues<Cue extends Pick<CaptionCue, "text">>(cues: readonly Cue[]): Cue[] {
  const kept: Cue[] = [];
  for (const cue of cues) {
    if (isWeakCue(cue.text)) continue;
    if (kept.some((earlier) => isRedundantCaption(earlier.text, cue.text))) continue;
    kept.push(cue);
  }
  return kept;
}

/** Where in its line (0 to 1) a cue's text is spoken; from its anchor when the text is not found in the line. */
export function cueProgress(line: string, cue: Pick<CaptionCue, "text" | "anchor">, index: number, count: number): number {
  const normalizedLine = normalizeCaptionText(line);
  const at = normalizedLine.indexOf(normalizeCaptionText(cue.text));
  if (at >= 0) return characterLength(normalizedLine.slice(0, at)) / Math.max(1, characterLength(normalizedLine));
  if (cue.anchor === "lead") return 0;
  if (cue.anchor === "tail") return 1;
  return (index + 1) / (count + 1);
}
