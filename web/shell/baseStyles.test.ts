import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { resolvePalette } from "./paletteValues";

const read = (name: string) => readFileSync(join(import.meta.dirname, name), "utf8");

/** Rule blocks of a flat style sheet (no nesting, no at-rules), declarations by property. */
function rules(css: string): Map<string, Record<string, string>> {
  const blocks = new Map<string, Record<string, string>>();
  for (const [, selector, body] of css.replace(/\/\*[\s\S]*?\*\//g, "").matchAll(/([^{}]+)\{([^}]*)\}/g)) {
    const declarations: Record<string, string> = {};
    for (const declaration of body!.split(";")) {
      const colon = declaration.indexOf(":");
      if (colon < 0) continue;
      declarations[declaration.slice(0, colon).trim()] = declaration
        .slice(colon + 1)
        .trim()
        .replace(/\s+/g, " ");
    }
    blocks.set(selector!.trim().replace(/\s+/g, " "), declarations);
  }
  return blocks;
}

// The base sheet with its colours looked up in the palette it imports.
const resolved = (declarations: Record<string, string>) => Object.fromEntries(Object.entries(declarations).map(([property, value]) => [property, resolvePalette(value)]));
const sheet = new Map([...rules(read("base.css").replace(/@import[^;]*;/g, ""))].map(([selector, declarations]) => [selector, resolved(declarations)]));
const paletteRoot = rules(read("palette.css")).get(":root")!;

describe("base styles", () => {
  it("sets the palette on the root element", () => {
    expect({ ...resolved(paletteRoot), ...sheet.get(":root") }).toMatchObject(
      resolved({
        "--ink": "#16232b",
        "--ink-raised": "#21333e",
        "--bench": "#eef1ef",
        "--paper": "#fbfcfa",
        "--signal": "#255ff4",
        "--shared": "#317a61",
        "--review": "#d9901a",
        "--danger": "#b44b4b",
        "--muted": "#68767d",
        "--line": "#d4dbd7",
        "--line-dark": "rgb(255 255 255 / 12%)",
        "--shadow": "0 16px 44px rgb(22 35 43 / 8%)",
        "--mono": '"DejaVu Sans Mono", SFMono-Regular, SF Mono, Menlo, Consolas, monospace',
        color: "#16232b",
        background: "#eef1ef",
      }),
    );
  });

  // Exactly these declarations: the views of every window are laid out against them, so a rule
  // added here (a text transform, a margin) changes all of them at once.
  it.each([
    [".workspace", { "min-width": "0", padding: "34px 38px 56px" }],
    [".workspace-header", { display: "flex", "flex-wrap": "wrap", "align-items": "flex-end", "justify-content": "space-between", gap: "24px", "margin-bottom": "26px" }],
    [".workspace-header h1", { margin: "0", color: "var(--ink)", "font-size": "clamp(30px, 4vw, 42px)", "line-height": "1.1", "letter-spacing": "-0.04em" }],
    [".workspace-header__description", { margin: "9px 0 0", color: "var(--muted)", "font-size": "13px" }],
    [
      ".eyebrow",
      {
        "margin-bottom": "7px",
        color: "var(--signal)",
        "font-family": "var(--mono)",
        "font-size": "9px",
        "font-weight": "800",
        "letter-spacing": "0.16em",
      },
    ],
    [
      ".primary-action",
      {
        display: "inline-flex",
        "min-height": "42px",
        "align-items": "center",
        "justify-content": "center",
        gap: "7px",
        padding: "0 17px",
        color: "#fff",
        border: "0",
        "border-radius": "7px",
        background: "var(--signal)",
        "box-shadow": "0 8px 18px #255ff433",
        "font-size": "12px",
        "font-weight": "700",
      },
    ],
    [".primary-action:disabled", { cursor: "not-allowed", opacity: "0.5" }],
    [
      ".secondary-action",
      {
        display: "inline-flex",
        "min-height": "38px",
        "align-items": "center",
        "justify-content": "center",
        gap: "7px",
        padding: "8px 14px",
        color: "#27415f",
        border: "1px solid #b8c5d8",
        "border-radius": "6px",
        background: "#fff",
        "font-size": "12px",
        "font-weight": "800",
      },
    ],
    [".secondary-action:hover:not(:disabled)", { color: "#2f63e8", "border-color": "#2f63e8" }],
    [".secondary-action:disabled", { cursor: "not-allowed", opacity: "0.5" }],
  ])("shared class %s", (selector, declarations) => {
    expect(sheet.get(selector)).toEqual(resolved(declarations));
  });

  // The secondary action looks the same in every view and dialog: no view's sheet restyles it.
  it("is the only sheet that styles the secondary action", () => {
    const webRoot = join(import.meta.dirname, "..");
    const sheets = readdirSync(webRoot, { recursive: true, encoding: "utf8" }).filter((name) => name.endsWith(".css") && !/^(node_modules|dist)[\\/]/.test(name));
    expect(sheets).toContain(join("shell", "base.css"));
    const restyling = sheets.filter((name) => name !== join("shell", "base.css") && /\.secondary-action\b[^{}]*\{/.test(readFileSync(join(webRoot, name), "utf8")));
    expect(restyling).toEqual([]);
  });
});

describe("favicon", () => {
  it("draws the brand mark on the ink square with the signal bar", () => {
    const svg = new DOMParser().parseFromString(read("public/favicon.svg"), "image/svg+xml").documentElement;
    const attributes = (element: Element) => Object.fromEntries(Array.from(element.attributes, (a) => [a.name, a.value]));
    expect(svg.getAttribute("viewBox")).toBe("0 0 64 64");
    expect(Array.from(svg.children, (element) => [element.tagName, attributes(element), element.textContent])).toEqual([
      ["rect", { width: "64", height: "64", rx: "12", fill: "#16232b" }, ""],
      ["rect", { width: "7", height: "64", fill: "#255ff4" }, ""],
      [
        "text",
        {
          x: "36",
          y: "41",
          "text-anchor": "middle",
          "font-family": "Arial, sans-serif",
          "font-size": "22",
          "font-weight": "800",
          fill: "#ffffff",
        },
        "VL",
      ],
    ]);
  });
});
