import { characterLength } from "./captionCharacters";

// Units a caption must never split: a number with its counter ("1,000円", "３割"), a Latin word
// ("LINE", "x-ray_2") and a katakana word of two or more characters ("トレーニング").
const protectedTokenPattern = /[0-9０-９][0-9０-９,，.．]*[円割%％時分秒本回店歳]|[A-Za-z][A-Za-z0-9_-]*|[\u30A1-\u30F6ー]{2,}/gu;

export interface ProtectedTokenSpan {
  token: string;
  /** Character offset of the token's first character. */
  start: number;
  /** Character offset just after the token's last character. */
  end: number;
}

/** Every protected token with its own position, in order of appearance. */
export function protectedTokenSpans(text: string): ProtectedTokenSpan[] {
  const spans: ProtectedTokenSpan[] = [];
  let unitOffset = 0;
  let characterOffset = 0;
  for (const match of text.matchAll(protectedTokenPattern)) {
    characterOffset += characterLength(text.slice(unitOffset, match.index));
    const length = characterLength(match[0]);
    spans.push({ token: match[0], start: characterOffset, end: characterOffset + length });
    characterOffset += length;
    unitOffset = match.index + match[0].length;
  }
  return spans;
}

/** The tokens that must not be split, in order of appearance. */
export function protectedTokens(text: string): string[] {
  return protectedTokenSpans(text).map((span) => span.token);
}

/** The length in characters of the longest protected token; 0 when there is none. */
export function longestProtectedToken(text: string): number {
  return protectedTokenSpans(text).reduce((longest, span) => Math.max(longest, span.end - span.start), 0);
}
