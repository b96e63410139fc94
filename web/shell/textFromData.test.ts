// @vitest-environment node
import { describe, expect, it } from "vitest";
import { boundedText, isolatedFileText, isolatedText, markedParts, markedText, SHOWN_TEXT_LIMIT } from "./textFromData";

const codePoints = (text: string) => [...text].length;
const FAMILY = "👨‍👩‍👧‍👦"; // four people joined by ZWJs: seven code points, one grapheme
const FLAG = "🇯🇵"; // two regional indicators, one grapheme
const E_ACUTE = "e\u0301"; // a letter and a combining mark, one grapheme

describe("boundedText", () => {
  it.each([
    ["empty", "", ""],
    ["short", "春の新生活キャンペーン", "春の新生活キャンペーン"],
    ["exactly the limit", "あ".repeat(SHOWN_TEXT_LIMIT), "あ".repeat(SHOWN_TEXT_LIMIT)],
    // Astral characters are one code point each, two UTF-16 units.
    ["exactly the limit of astral characters", "😀".repeat(SHOWN_TEXT_LIMIT), "😀".repeat(SHOWN_TEXT_LIMIT)],
    ["one past the limit", "あ".repeat(SHOWN_TEXT_LIMIT + 1), `${"あ".repeat(SHOWN_TEXT_LIMIT - 1)}…`],
    ["astral characters past the limit", "😀".repeat(SHOWN_TEXT_LIMIT + 5), `${"😀".repeat(SHOWN_TEXT_LIMIT - 1)}…`],
    // The cut would fall inside the family: the whole family goes.
    ["a ZWJ sequence across the cut", `${"a".repeat(SHOWN_TEXT_LIMIT - 3)}${FAMILY}tail`, `${"a".repeat(SHOWN_TEXT_LIMIT - 3)}…`],
    ["a ZWJ sequence that ends before the cut", `${"a".repeat(SHOWN_TEXT_LIMIT - 8)}${FAMILY}tail`, `${"a".repeat(SHOWN_TEXT_LIMIT - 8)}${FAMILY}…`],
    ["a flag across the cut", `${"a".repeat(SHOWN_TEXT_LIMIT - 2)}${FLAG}tail`, `${"a".repeat(SHOWN_TEXT_LIMIT - 2)}…`],
    // The combining mark is the code point at the cut: the letter before it goes with it.
    ["a combining mark at the cut", `${"a".repeat(SHOWN_TEXT_LIMIT - 2)}${E_ACUTE}tail`, `${"a".repeat(SHOWN_TEXT_LIMIT - 2)}…`],
    ["a combining mark just before the cut", `${"a".repeat(SHOWN_TEXT_LIMIT - 3)}${E_ACUTE}tail`, `${"a".repeat(SHOWN_TEXT_LIMIT - 3)}${E_ACUTE}…`],
    ["one grapheme longer than the limit", `a${"\u0301".repeat(SHOWN_TEXT_LIMIT + 10)}`, "…"],
    ["a direction override near the start", `x\u202e${"名".repeat(SHOWN_TEXT_LIMIT)}`, `x\u202e${"名".repeat(SHOWN_TEXT_LIMIT - 3)}…`],
  ])("%s", (_, text, shown) => {
    const result = boundedText(text);
    expect(result).toBe(shown);
    expect(codePoints(result)).toBeLessThanOrEqual(SHOWN_TEXT_LIMIT);
  });

  it("cuts a value of a million characters with an override near its start", () => {
    const huge = `x\u202e${"あ".repeat(2 ** 20)}`;
    expect(boundedText(huge)).toBe(`x\u202e${"あ".repeat(SHOWN_TEXT_LIMIT - 3)}…`);
  });
});

describe("isolatedText", () => {
  it.each([
    ["a plain name", "LUMEN", "\u2068LUMEN\u2069"],
    ["a name ending in an override", "ノルビア\u202e", "\u2068ノルビア\u202e\u2069"],
    ["an isolate of its own, closed", "a\u2067ب\u2069c", "\u2068a\u2067ب\u2069c\u2069"],
    // Its closing mark would close the outer isolate and set the override after it free.
    ["a closing mark with nothing open", "a\u2069\u202ex", "\u2068a\u202ex\u2069"],
    // Its opening mark would take the outer closing mark and leave the outer isolate open.
    ["an isolate left open", "a\u2067ب", "\u2068a\u2067ب\u2069\u2069"],
    ["a long name, bounded first", "名".repeat(SHOWN_TEXT_LIMIT + 1), `\u2068${"名".repeat(SHOWN_TEXT_LIMIT - 1)}…\u2069`],
  ])("%s", (_, text, isolated) => {
    expect(isolatedText(text)).toBe(isolated);
  });
});

describe("direction marks in file names", () => {
  it.each([
    ["no control", "photo.jpg", "photo.jpg", [{ text: "photo.jpg", mark: false }]],
    [
      "an override that turns exe into jpg",
      "x\u202egpj.exe",
      "x[RLO]gpj.exe",
      [
        { text: "x", mark: false },
        { text: "[RLO]", mark: true },
        { text: "gpj.exe", mark: false },
      ],
    ],
    [
      "every control, at both ends",
      "\u202a\u202b\u202c\u202d\u202ea\u2066\u2067\u2068\u2069",
      "[LRE][RLE][PDF][LRO][RLO]a[LRI][RLI][FSI][PDI]",
      [
        ...["[LRE]", "[RLE]", "[PDF]", "[LRO]", "[RLO]"].map((text) => ({ text, mark: true })),
        { text: "a", mark: false },
        ...["[LRI]", "[RLI]", "[FSI]", "[PDI]"].map((text) => ({ text, mark: true })),
      ],
    ],
    // Marks (U+200E, U+200F) and Arabic letters are not controls that can reorder a name.
    ["other direction characters stay", "\u200fمرحبا\u200e.png", "\u200fمرحبا\u200e.png", [{ text: "\u200fمرحبا\u200e.png", mark: false }]],
    [
      "a path",
      "media/\u202ecod.mp4/x",
      "media/[RLO]cod.mp4/x",
      [
        { text: "media/", mark: false },
        { text: "[RLO]", mark: true },
        { text: "cod.mp4/x", mark: false },
      ],
    ],
  ])("%s", (_, name, text, parts) => {
    expect(markedText(name)).toBe(text);
    expect(markedParts(name)).toEqual(parts);
  });

  it("a file name in an attribute is marked, then isolated", () => {
    expect(isolatedFileText("x\u202egpj.exe")).toBe("\u2068x[RLO]gpj.exe\u2069");
  });
});
