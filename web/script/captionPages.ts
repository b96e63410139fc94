import { characterLength, countCaptionCharacters, toCharacters } from "./captionCharacters";
import { bestWrapBreak, cutAtChunkBreaks, isForbiddenBreak, lineBreakIssues } from "./lineBreaks";
import { longestProtectedToken } from "./protectedTokens";
import { webViewWordSegmenter, type WordSegmenter } from "./wordSegmenter";

/**
 * How much text a caption template holds. The blueprint model owns the full record; these are the
 * members that caption layout reads and writes, so any blueprint capacity fits here structurally.
 */
export interface TextCapacity {
  maxCharacters: number;
  maxCharactersPerLine: number;
  maxLines: number;
  preferredCharacters: number;
  overflowStrategy: string;
  measurementBasis: string;
}

export type PageCapacity = Pick<TextCapacity, "maxCharacters" | "maxCharactersPerLine" | "maxLines">;

/**
 * The text wrapped onto one page of at most `lineLimit` lines of `perLineLimit` characters and
 * `totalLimit` caption characters, or null when it does not fit. A wrap that would read badly
 * (an orphaned character, a line ending inside a word) gives the text back unwrapped.
 */
export function wrapSinglePage(
  text: string,
  perLineLimit: number,
  totalLimit: number,
  lineLimit: number,
  segmenter: WordSegmenter | null = webViewWordSegmenter,
): string | null {
  const length = characterLength(text);
  if (countCaptionCharacters(text) > totalLimit || length > perLineLimit * lineLimit) return null;
  const lineCount = Math.max(1, Math.ceil(length / perLineLimit));
  if (lineCount > lineLimit) return null;

  const lines: string[] = [];
  let rest = toCharacters(text);
  for (let line = 0; line < lineCount - 1; line += 1) {
    const toFill = lineCount - line;
    const remaining = rest.length;
    const lowest = Math.max(1, remaining - perLineLimit * (toFill - 1));
    const highest = Math.min(perLineLimit, remaining - (toFill - 1));
    const ideal = Math.min(highest, Math.max(lowest, Math.round(remaining / toFill)));
    const at = bestWrapBreak(rest, lowest, highest, ideal, segmenter);
    if (at <= 0) return null;
    lines.push(rest.slice(0, at).join("").trim());
    rest = toCharacters(rest.slice(at).join("").trimStart());
  }
  lines.push(rest.join(""));

  const wrapped = lines.filter((line) => line !== "").join("\n");
  return lineBreakIssues(wrapped, segmenter).length > 0 ? text : wrapped;
}

/** Line endings to line feeds, each run of spaces, tabs and U+3000 to one space, trimmed. */
export function normalizeCaptionSpacing(text: string): string {
  return text
    .replace(/\r\n?/g, "\n")
    .replace(/[ \t\u3000]+/g, " ")
    .trim();
}

/** The text cut into chunks of at most `limit` characters at the best chunk breaks. */
export function cutCaptionChunks(text: string, limit: number, segmenter: WordSegmenter | null = webViewWordSegmenter): string[] {
  return cutAtChunkBreaks(text, limit, (rest) => characterLength(rest) > limit, segmenter);
}

/** Chunks laid onto pages of at most `lineLimit` lines and `totalLimit` caption characters, one chunk a line. */
export function fillCaptionPages(chunks: readonly string[], totalLimit: number, lineLimit: number): string[] {
  const pages: string[][] = [];
  let page: string[] = [];
  for (const chunk of chunks) {
    const full = page.length >= lineLimit || countCaptionCharacters([...page, chunk].join("")) > totalLimit;
    // An empty page takes any chunk: a chunk larger than the page would otherwise never be placed.
    if (full && page.length > 0) {
      pages.push(page);
      page = [];
    }
    page.push(chunk);
  }
  if (page.length > 0) pages.push(page);
  return pages.map((lines) => lines.join("\n"));
}

/**
 * Pages joined backwards where the next page holds at most two caption characters or the page
 * boundary falls where a break is forbidden. A joined page is one run of text without line feeds.
 */
export function mergeCaptionPages(pages: readonly string[], segmenter: WordSegmenter | null = webViewWordSegmenter): string[] {
  const merged = [...pages];
  for (let index = merged.length - 2; index >= 0; index -= 1) {
    const page = (merged[index] ?? "").replaceAll("\n", "");
    const next = (merged[index + 1] ?? "").replaceAll("\n", "");
    if (countCaptionCharacters(next) <= 2 || isForbiddenBreak(page + next, characterLength(page), segmenter)) {
      merged.splice(index, 2, page + next);
    }
  }
  return merged;
}

/** The caption pages (each a text with line feeds between its lines) of a text in a template of this capacity. */
export function paginateCaption(text: string, capacity: PageCapacity, segmenter: WordSegmenter | null = webViewWordSegmenter): string[] {
  const normalized = normalizeCaptionSpacing(text);
  if (normalized === "") return [text];

  const longestToken = longestProtectedToken(normalized);
  const perLineLimit = Math.max(1, capacity.maxCharactersPerLine, longestToken);
  const totalLimit = Math.max(1, capacity.maxCharacters, longestToken);
  const lineLimit = Math.max(1, capacity.maxLines);

  const flat = normalized.replaceAll("\n", " ");
  const single = wrapSinglePage(flat, perLineLimit, totalLimit, lineLimit, segmenter);
  if (single !== null) return [single];

  // A non-empty text always gives at least one chunk, and so at least one page.
  const pages = fillCaptionPages(cutCaptionChunks(flat, perLineLimit, segmenter), totalLimit, lineLimit);
  return mergeCaptionPages(pages, segmenter);
}

/** Something that carries its own text: a teacher item without a template capacity. */
export interface CapacitySource {
  label?: string;
  text?: { content?: string } | null;
}

/** A capacity estimated from the item's own text (its text content, else its label). */
export function capacityFromText(item: CapacitySource): TextCapacity {
  const content = item.text?.content;
  const source = typeof content === "string" && content !== "" ? content : (item.label ?? "");
  const lines = source.replace(/\r\n?/g, "\n").split("\n");
  const lengths = lines.map(characterLength);
  return {
    maxCharacters: Math.max(
      1,
      lengths.reduce((sum, length) => sum + length, 0),
    ),
    maxCharactersPerLine: Math.max(1, ...lengths),
    maxLines: Math.max(1, lines.length),
    preferredCharacters: Math.max(1, characterLength(source.replace(/\s/gu, ""))),
    overflowStrategy: "wrap-then-split",
    measurementBasis: "geometry-estimate",
  };
}
