import { afterEach, describe, expect, it } from "vitest";
import { loadPreviewFont, nearestFontWeight, previewFontElementId, previewFontHref, previewFontOrigin } from "./previewFont";

const fontLinks = () => Array.from(document.head.querySelectorAll<HTMLLinkElement>('link[id^="blueprint-font-"]'));

afterEach(() => {
  for (const link of fontLinks()) link.remove();
});

describe("loadPreviewFont", () => {
  it("loads the nearest weight of a web font once, the lighter one on a tie", () => {
    loadPreviewFont("Noto Sans JP", 650);
    loadPreviewFont("Noto Sans JP", 640);
    expect(fontLinks().map((link) => [link.id, link.rel, link.href])).toEqual([
      ["blueprint-font-noto-sans-jp-600", "stylesheet", "https://fonts.googleapis.com/css2?family=Noto+Sans+JP:wght@600&display=swap"],
    ]);
  });

  it("leaves the system's fonts to the system", () => {
    loadPreviewFont("Hiragino Sans", 800);
    loadPreviewFont("Comic Sans", 400);
    expect(fontLinks()).toEqual([]);
  });

  it("asks the configured service", () => {
    loadPreviewFont("Klee One", 900, document, "https://fonts.example.test");
    expect(fontLinks()[0]?.href).toBe("https://fonts.example.test/css2?family=Klee+One:wght@600&display=swap");
  });
});

describe("font request parts", () => {
  it.each([
    [[100, 300, 400, 500, 700, 800, 900], 200, 100],
    [[100, 300, 400, 500, 700, 800, 900], 600, 500],
    [[400, 600], 1000, 600],
    [[400], 100, 400],
    [[], 400, undefined],
  ])("of %j the nearest to %i is %s", (weights, requested, chosen) => {
    expect(nearestFontWeight(weights, requested)).toBe(chosen);
  });

  it("names the element and the address from the family", () => {
    expect(previewFontElementId("M PLUS Rounded 1c", 800)).toBe("blueprint-font-m-plus-rounded-1c-800");
    expect(previewFontHref("M PLUS 1p", 400, "https://f.test")).toBe("https://f.test/css2?family=M+PLUS+1p:wght@400&display=swap");
  });

  it("takes the service from the build setting, else the public service", () => {
    expect(previewFontOrigin(" https://fonts.internal.test/ ")).toBe("https://fonts.internal.test");
    expect(previewFontOrigin("")).toBe("https://fonts.googleapis.com");
    expect(previewFontOrigin(undefined)).toBe("https://fonts.googleapis.com");
  });
});
