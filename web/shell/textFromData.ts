// Text that comes from data (a library's records and catalog, the project service's and the
// orchestrator's answers) as the page shows it. Such a value may be of any length and may carry
// direction controls, so the page never draws it whole beyond a bound, never lets its direction
// reach the program's own words around it, and in a file name shows the controls instead of obeying
// them. The record itself always keeps the whole value; only what is drawn is changed.

/** The most code points a name or title is drawn with; a longer one is cut and ends in "…". */
export const SHOWN_TEXT_LIMIT = 200;

const ELLIPSIS = "…";
const FIRST_STRONG_ISOLATE = "\u2068";
const POP_DIRECTIONAL_ISOLATE = "\u2069";

// Made once: a segmenter is costly to build and holds no state between calls.
let graphemes: Intl.Segmenter | undefined;
const graphemeSegmenter = () => (graphemes ??= new Intl.Segmenter(undefined, { granularity: "grapheme" }));

/** The UTF-16 index after the first `count` code points, or undefined when the text has no more. */
function indexAfterCodePoints(text: string, count: number): number | undefined {
  let index = 0;
  for (let seen = 0; seen < count; seen += 1) {
    if (index >= text.length) return undefined;
    const code = text.charCodeAt(index);
    index += code >= 0xd800 && code <= 0xdbff && index + 1 < text.length ? 2 : 1;
  }
  return index;
}

/**
 * The text as drawn: whole up to SHOWN_TEXT_LIMIT code points, else its longest start of whole
 * graphemes that leaves room for "…", then "…". Only the start of the text is ever read, so a value
 * of a million characters costs no more than one of two hundred and one.
 */
export function boundedText(text: string): string {
  if (indexAfterCodePoints(text, SHOWN_TEXT_LIMIT + 1) === undefined) return text;
  const end = indexAfterCodePoints(text, SHOWN_TEXT_LIMIT - 1)!;
  // Whether `end` is a grapheme boundary depends on what comes before it and on the one code point
  // at it, so the segmenter is given the start up to and including that code point.
  const start = text.slice(0, indexAfterCodePoints(text, SHOWN_TEXT_LIMIT));
  const cut = graphemeSegmenter().segment(start).containing(end)?.index ?? end;
  return text.slice(0, cut) + ELLIPSIS;
}

const ISOLATE_INITIATOR = /[\u2066-\u2068]/;

/**
 * The value's own isolates made to pair up, so that it can sit between one pair of its own: a
 * closing mark with no opening before it is dropped (it would close the outer isolate early and set
 * the rest of the sentence free), and every opening left unclosed is closed at its end (else the
 * outer closing mark would close it and leave the outer isolate open over the rest).
 */
function balancedIsolates(text: string): string {
  if (!ISOLATE_INITIATOR.test(text) && !text.includes(POP_DIRECTIONAL_ISOLATE)) return text;
  let open = 0;
  let balanced = "";
  for (const character of text) {
    if (ISOLATE_INITIATOR.test(character)) open += 1;
    else if (character === POP_DIRECTIONAL_ISOLATE) {
      if (open === 0) continue;
      open -= 1;
    }
    balanced += character;
  }
  return balanced + POP_DIRECTIONAL_ISOLATE.repeat(open);
}

/**
 * A value bounded and set between U+2068 and U+2069, for a sentence made as one string or an
 * attribute (alt, aria-label, title), where no element can isolate it: whatever direction the value
 * takes or overrides ends at its closing mark, so the words after it keep their order.
 */
export function isolatedText(text: string): string {
  return FIRST_STRONG_ISOLATE + balancedIsolates(boundedText(text)) + POP_DIRECTIONAL_ISOLATE;
}

/** The direction controls, each with the short name a file name shows in its place. */
const DIRECTION_CONTROL_NAMES: Readonly<Record<string, string>> = {
  "\u202a": "LRE",
  "\u202b": "RLE",
  "\u202c": "PDF",
  "\u202d": "LRO",
  "\u202e": "RLO",
  "\u2066": "LRI",
  "\u2067": "RLI",
  "\u2068": "FSI",
  "\u2069": "PDI",
};

const DIRECTION_CONTROL = /[\u202a-\u202e\u2066-\u2069]/g;

/** The visible mark a direction control is shown as: its short name in brackets ("[RLO]"). */
export function directionControlMark(control: string): string {
  return `[${DIRECTION_CONTROL_NAMES[control] ?? "?"}]`;
}

export interface MarkedPart {
  text: string;
  /** The part is the mark of a direction control, not text of the name. */
  mark: boolean;
}

/**
 * A file name or path cut into its text and the marks of its direction controls, in order, so that
 * "x\u202Egpj.exe" reads "x[RLO]gpj.exe" and never passes for a ".jpg". A name without such a
 * control is one part.
 */
export function markedParts(text: string): MarkedPart[] {
  const parts: MarkedPart[] = [];
  let from = 0;
  for (const match of text.matchAll(DIRECTION_CONTROL)) {
    if (match.index > from) parts.push({ text: text.slice(from, match.index), mark: false });
    parts.push({ text: directionControlMark(match[0]), mark: true });
    from = match.index + match[0].length;
  }
  if (from < text.length || parts.length === 0) parts.push({ text: text.slice(from), mark: false });
  return parts;
}

/** A file name or path as one string with its direction controls shown as marks. */
export function markedText(text: string): string {
  return text.replace(DIRECTION_CONTROL, directionControlMark);
}

/**
 * A file name or path for an attribute or a one-string sentence: whole (a path is no name to cut),
 * its controls shown as marks, and isolated.
 */
export function isolatedFileText(text: string): string {
  // Marking leaves no direction control in the text, so nothing inside can close the isolate.
  return FIRST_STRONG_ISOLATE + markedText(text) + POP_DIRECTIONAL_ISOLATE;
}
