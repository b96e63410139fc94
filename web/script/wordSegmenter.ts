// Japanese has no spaces between words, so where a word ends comes from a word segmenter. The
// web view's own (Intl.Segmenter, locale "ja", word granularity) is the default; callers and tests
// can pass another one, or null to lay out without any.

/** The character (code point) offsets at which the segments of a text end. */
export type WordSegmenter = (text: string) => Iterable<number>;

function intlWordSegmenter(): WordSegmenter | null {
  if (typeof Intl === "undefined" || typeof Intl.Segmenter !== "function") return null;
  const segmenter = new Intl.Segmenter("ja", { granularity: "word" });
  return (text) => {
    const ends: number[] = [];
    let offset = 0;
    for (const { segment } of segmenter.segment(text)) {
      for (const _ of segment) offset += 1;
      ends.push(offset);
    }
    return ends;
  };
}

export const webViewWordSegmenter: WordSegmenter | null = intlWordSegmenter();

// Breaking a caption asks for the boundaries of the same text once per candidate position; a small
// cache per segmenter keeps that to one segmentation per text.
const cacheLimit = 512;
const boundaryCache = new WeakMap<WordSegmenter, Map<string, ReadonlySet<number>>>();
const noBoundaries: ReadonlySet<number> = new Set<number>();

/** The set of character offsets at which a word of the text ends; empty without a segmenter. */
export function wordBoundaries(text: string, segmenter: WordSegmenter | null = webViewWordSegmenter): ReadonlySet<number> {
  if (segmenter === null) return noBoundaries;
  let cache = boundaryCache.get(segmenter);
  if (cache === undefined) {
    cache = new Map();
    boundaryCache.set(segmenter, cache);
  }
  const known = cache.get(text);
  if (known !== undefined) return known;
  const boundaries: ReadonlySet<number> = new Set(segmenter(text));
  if (cache.size >= cacheLimit) cache.clear();
  cache.set(text, boundaries);
  return boundaries;
}
