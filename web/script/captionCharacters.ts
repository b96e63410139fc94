// Caption text is measured in Unicode code points ("characters"): a kanji outside the BMP or an
// emoji counts once, as it does on screen, never as two UTF-16 units.

export function toCharacters(text: string): string[] {
  return Array.from(text);
}

export function characterLength(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

function inRange(ch: string | undefined, low: number, high: number): boolean {
  if (ch === undefined) return false;
  const code = ch.codePointAt(0) ?? -1;
  return code >= low && code <= high;
}

// The kanji block stops at U+9FA0 on purpose: the planner's break rules were tuned on that range.
export function isKanji(ch: string | undefined): boolean {
  return ch === "々" || inRange(ch, 0x4e00, 0x9fa0);
}

export function isHiragana(ch: string | undefined): boolean {
  return inRange(ch, 0x3041, 0x3093);
}

export function isKatakana(ch: string | undefined): boolean {
  return ch === "ー" || inRange(ch, 0x30a1, 0x30f6);
}

export function isDigit(ch: string | undefined): boolean {
  return inRange(ch, 0x30, 0x39) || inRange(ch, 0xff10, 0xff19);
}

export function isAsciiLetter(ch: string | undefined): boolean {
  return inRange(ch, 0x41, 0x5a) || inRange(ch, 0x61, 0x7a);
}

export function isAsciiAlphanumeric(ch: string | undefined): boolean {
  return isAsciiLetter(ch) || inRange(ch, 0x30, 0x39);
}

export function isWhiteSpace(ch: string | undefined): boolean {
  return ch !== undefined && /^\s$/u.test(ch);
}

/** Every character that is neither white space nor U+3000, counted. */
export function countCaptionCharacters(text: string): number {
  let count = 0;
  for (const ch of text) if (!isWhiteSpace(ch) && ch !== "\u3000") count += 1;
  return count;
}

const unspokenMarks = new Set(["、", "。", "，", "．", "！", "？", "!", "?", "「", "」", "『", "』", "（", "）", "(", ")", "・", "…"]);

/** Characters a speaker actually voices: no white space and no punctuation or brackets. */
export function countSpokenCharacters(text: string): number {
  let count = 0;
  for (const ch of text) if (!isWhiteSpace(ch) && !unspokenMarks.has(ch)) count += 1;
  return count;
}

/** The text without white space, punctuation (category P) and symbols (category S). */
export function normalizeCaptionText(text: string): string {
  return text.replace(/[\s\p{P}\p{S}]/gu, "");
}
