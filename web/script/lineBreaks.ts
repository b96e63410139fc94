import { characterLength, isAsciiAlphanumeric, isAsciiLetter, isDigit, isHiragana, isKanji, isKatakana, isWhiteSpace, toCharacters } from "./captionCharacters";
import { protectedTokenSpans, type ProtectedTokenSpan } from "./protectedTokens";
import { webViewWordSegmenter, wordBoundaries, type WordSegmenter } from "./wordSegmenter";

/** A text given either as a string or as its characters (code points). */
export type CaptionCharacters = string | readonly string[];

// One text prepared for break decisions: its characters, protected spans and word ends. Scoring a
// break asks about many positions of the same text, so the preparation is shared and cached; the
// word ends are looked up only when a rule needs them, since segmenting is the costly part.
interface BreakText {
  chars: readonly string[];
  tokens: readonly ProtectedTokenSpan[];
  isWordEnd: (offset: number) => boolean;
}

const cacheLimit = 512;
const withoutSegmenter = {};
const breakTextCache = new WeakMap<object, Map<string, BreakText>>();

function breakText(input: CaptionCharacters, segmenter: WordSegmenter | null): BreakText {
  const text = typeof input === "string" ? input : input.join("");
  const key = segmenter ?? withoutSegmenter;
  let cache = breakTextCache.get(key);
  if (cache === undefined) {
    cache = new Map();
    breakTextCache.set(key, cache);
  }
  const known = cache.get(text);
  if (known !== undefined) return known;
  let boundaries: ReadonlySet<number> | undefined;
  const prepared: BreakText = {
    chars: toCharacters(text),
    tokens: protectedTokenSpans(text),
    isWordEnd: (offset) => (boundaries ??= wordBoundaries(text, segmenter)).has(offset),
  };
  if (cache.size >= cacheLimit) cache.clear();
  cache.set(text, prepared);
  return prepared;
}

const closingMarks = new Set(["、", "。", "！", "？", "!", "?", "・", ",", ".", "，", "）", "〉", "》", "」", "』", "】", "〕", "％", "%"]);
const smallKana = new Set(["っ", "ゃ", "ゅ", "ょ", "ッ", "ャ", "ュ", "ョ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ", "ァ", "ィ", "ゥ", "ェ", "ォ", "ー"]);
// Particles, auxiliaries and inflection tails that belong to the word before them. Matched as
// prefixes exactly as listed, so "は" alone already forbids a break before any "は".
const attachedEndings = [
  "は",
  "が",
  "を",
  "に",
  "で",
  "とも",
  "へ",
  "の",
  "って",
  "った",
  "けた",
  "きた",
  "いた",
  "て",
  "てみ",
  "てい",
  "いて",
  "ても",
  "て戻",
  "して",
  "した",
  "せん",
  "ません",
  "ます",
  "です",
  "でした",
  "ました",
  "らなく",
  "なく",
  "ない",
  "えなく",
  "れる",
  "られる",
  "たい",
  "させる",
  "い込",
  "い方",
  "いと",
  "い」",
  "ください",
  "うに",
  "さい",
  "さに",
  "さを",
  "さが",
];
const inflectionTails = ["った", "って", "なく", "ない", "れる", "られる", "ます", "です"];
const numberSeparators = new Set([",", "，", ".", "．"]);
const counters = new Set(["円", "割", "%", "％", "時", "分", "秒", "本", "回", "店", "歳"]);

function prefixAt(chars: readonly string[], at: number, length: number): string {
  return chars.slice(at, at + length).join("");
}

function startsWithAny(text: string, candidates: readonly string[]): boolean {
  return candidates.some((candidate) => text.startsWith(candidate));
}

// The first rule (1 to 10) that forbids a break before character i, or null when it is allowed.
function forbiddingRule(t: BreakText, i: number): number | null {
  const { chars } = t;
  if (i <= 0 || i >= chars.length) return null;
  const p = chars[i - 1];
  const n = chars[i];
  const rest = prefixAt(chars, i, 4);
  if (n !== undefined && closingMarks.has(n)) return 1;
  if (n !== undefined && smallKana.has(n)) return 2;
  if (isKanji(p) && isKanji(n)) return 3;
  if (isKatakana(p) && isKatakana(n)) return 4;
  if ((isKanji(p) || isHiragana(p) || isKatakana(p)) && isHiragana(n) && !t.isWordEnd(i)) return 5;
  if (startsWithAny(rest, attachedEndings)) return 6;
  if ((isKanji(p) || isHiragana(p)) && startsWithAny(rest, inflectionTails)) return 7;
  if ((isDigit(p) || numberSeparators.has(p ?? "")) && (isDigit(n) || numberSeparators.has(n ?? "") || counters.has(n ?? ""))) return 8;
  if (isAsciiAlphanumeric(p) && isAsciiAlphanumeric(n)) return 9;
  if (t.tokens.some((span) => span.start < i && i < span.end)) return 10;
  return null;
}

/** Which of the ten rules forbids breaking the text before character i (the first that does), or null. */
export function forbiddenBreakRule(text: string, i: number, segmenter: WordSegmenter | null = webViewWordSegmenter): number | null {
  return forbiddingRule(breakText(text, segmenter), i);
}

/** Whether breaking the text before character i is forbidden. */
export function isForbiddenBreak(text: string, i: number, segmenter: WordSegmenter | null = webViewWordSegmenter): boolean {
  return forbiddingRule(breakText(text, segmenter), i) !== null;
}

/** The issue codes of a multi-line caption ("line-{k}-orphan", "line-{k}-forbidden-boundary"); empty when it reads naturally. */
export function lineBreakIssues(text: string, segmenter: WordSegmenter | null = webViewWordSegmenter): string[] {
  const lines = text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
  const issues: string[] = [];
  lines.forEach((line, index) => {
    const k = index + 1;
    const length = characterLength(line);
    if (length === 1) issues.push(`line-${k}-orphan`);
    const next = lines[index + 1];
    if (next !== undefined && isForbiddenBreak(line + next, length, segmenter)) issues.push(`line-${k}-forbidden-boundary`);
  });
  return issues;
}

const sentenceMarks = new Set(["、", "。", "！", "？", "!", "?", "・"]);
const breakMarks = new Set([...sentenceMarks, ",", "."]);
const particles = new Set(["は", "が", "を", "に", "へ", "と", "も", "か"]);
const chunkEndings = ["は", "が", "を", "に", "で", "と", "も", "へ", "から", "まで", "なら", "ので", "けど", "こと", "ため", "ながら", "ても", "では"];
const chunkOpenings = ["いませんか", "ありませんか", "ください"];
const chunkStragglers = new Set(["せんか", "んか", "さい"]);

function isNumberContinuation(p: string | undefined, n: string | undefined): boolean {
  return isDigit(p) && (isDigit(n) || n === "," || n === "." || n === "，");
}

function chunkScore(t: BreakText, y: number, c: number): number {
  const { chars } = t;
  const p = chars[y - 1];
  const n = chars[y];
  const before = chars.slice(Math.max(0, y - 3), y).join("");
  let score = (y / Math.max(1, c)) * 20;
  if (p !== undefined && breakMarks.has(p)) score += 140;
  if (chunkEndings.some((ending) => before.endsWith(ending))) score += 105;
  if (t.isWordEnd(y)) score += 60;
  if (startsWithAny(prefixAt(chars, y, 6), chunkOpenings)) score += 150;
  if (chars.length - y <= 3 && chunkStragglers.has(chars.slice(y).join(""))) score -= 180;
  if (n !== undefined && breakMarks.has(n)) score -= 220;
  if (n !== undefined && particles.has(n)) score -= 210;
  if (isKatakana(p) && isKatakana(n)) score -= 120;
  if (isHiragana(p) && isHiragana(n)) score -= 105;
  if (isKanji(p) && isHiragana(n)) score -= 145;
  if (isKanji(p) && isKanji(n)) score -= 85;
  if (isNumberContinuation(p, n)) score -= 140;
  if (isAsciiLetter(p) && isAsciiLetter(n)) score -= 120;
  return score;
}

// The allowed position from `lowest` to `highest` with the highest score, the earlier on a tie.
function bestAllowedPosition(t: BreakText, lowest: number, highest: number, score: (y: number) => number, fallback: number): number {
  let best = fallback;
  let bestScore = -Infinity;
  for (let y = lowest; y <= highest; y += 1) {
    if (forbiddingRule(t, y) !== null) continue;
    const value = score(y);
    if (value > bestScore) {
      best = y;
      bestScore = value;
    }
  }
  return best;
}

/** Where to cut a long text into a chunk of at most `limit` characters (the best allowed position, else the limit). */
export function bestChunkBreak(characters: CaptionCharacters, limit: number, segmenter: WordSegmenter | null = webViewWordSegmenter): number {
  const t = breakText(characters, segmenter);
  const c = Math.min(limit, t.chars.length);
  return bestAllowedPosition(t, Math.max(1, Math.floor(c * 0.35)), c, (y) => chunkScore(t, y, c), c);
}

/**
 * The text cut at the best chunk breaks (limit `limit`) for as long as `tooLong` holds for what
 * remains; every piece trimmed, the remainder last.
 */
export function cutAtChunkBreaks(text: string, limit: number, tooLong: (rest: string) => boolean, segmenter: WordSegmenter | null = webViewWordSegmenter): string[] {
  const pieces: string[] = [];
  let rest = text;
  while (tooLong(rest)) {
    const chars = toCharacters(rest);
    const at = bestChunkBreak(chars, limit, segmenter);
    pieces.push(chars.slice(0, at).join("").trim());
    rest = chars.slice(at).join("").trim();
  }
  pieces.push(rest);
  return pieces;
}

function wrapScore(t: BreakText, y: number, ideal: number): number {
  const p = t.chars[y - 1];
  const n = t.chars[y];
  let score = -Math.abs(y - ideal) * 18;
  if (t.isWordEnd(y)) score += 75;
  if (p !== undefined && sentenceMarks.has(p)) score += 55;
  if (isWhiteSpace(p) || isWhiteSpace(n)) score += 90;
  if (n !== undefined && breakMarks.has(n)) score -= 160;
  if (n !== undefined && particles.has(n)) score -= 110;
  if (isNumberContinuation(p, n)) score -= 180;
  if (isAsciiLetter(p) && isAsciiLetter(n)) score -= 160;
  return score;
}

/** Where to break a line inside one page, between `lowest` and `highest` near `ideal`; 0 when no position is allowed. */
export function bestWrapBreak(
  characters: CaptionCharacters,
  lowest: number,
  highest: number,
  ideal: number,
  segmenter: WordSegmenter | null = webViewWordSegmenter,
): number {
  const t = breakText(characters, segmenter);
  return bestAllowedPosition(t, lowest, highest, (y) => wrapScore(t, y, ideal), 0);
}
