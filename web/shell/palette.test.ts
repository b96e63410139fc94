// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { paletteFile } from "./paletteValues";

const webRoot = join(import.meta.dirname, "..");
const sources = (ending: RegExp) =>
  readdirSync(webRoot, { recursive: true, encoding: "utf8" })
    .filter((name) => ending.test(name) && !/(^|[\\/])(node_modules|dist)[\\/]/.test(name))
    .map((name) => ({ name, text: readFileSync(join(webRoot, name), "utf8").replace(/\/\*[\s\S]*?\*\//g, "") }));
const sheets = sources(/\.css$/);

// Named colours as words of a declaration's value, not inside a class or token name.
const namedColours =
  "aqua|beige|black|blue|brown|coral|crimson|cyan|fuchsia|gold|gray|green|grey|indigo|ivory|lime|magenta|maroon|navy|olive|orange|pink|purple|red|salmon|silver|tan|teal|tomato|violet|white|whitesmoke|yellow";
const colourLiteral = new RegExp(`#[0-9a-f]{3,8}\\b|\\b(rgba?|hsla?|hwb|lab|lch|oklab|oklch)\\(|(?<![\\w-])(${namedColours})(?![\\w-])`, "gi");

function literalsIn(values: string[]): string[] {
  return values.flatMap((value) => [...value.matchAll(colourLiteral)].map((m) => m[0]));
}

/** The values of a sheet's declarations (what follows a property's colon). */
function declarationValues(css: string): string[] {
  return [...css.matchAll(/\{([^{}]*)\}/g)].flatMap(([, body]) =>
    body!.split(";").flatMap((declaration) => (declaration.includes(":") ? [declaration.slice(declaration.indexOf(":") + 1)] : [])),
  );
}

describe("the palette", () => {
  it("is the only sheet that names a colour", () => {
    const found = sheets
      .filter(({ name }) => join(webRoot, name) !== paletteFile)
      .flatMap(({ name, text }) => literalsIn(declarationValues(text)).map((literal) => `${name}: ${literal}`));
    expect(found).toEqual([]);
  });

  it("is where the components' inline styles take their colours from too", () => {
    const found = sources(/\.tsx$/)
      .filter(({ name }) => !/\.test\.tsx$/.test(name))
      .flatMap(({ name, text }) =>
        [...text.matchAll(/style=\{\{([\s\S]*?)\}\}|\b(?:background|color|borderColor|boxShadow|maskImage|WebkitMaskImage)\s*[:=]\s*(`[^`]*`|"[^"]*")/g)].flatMap((m) =>
          literalsIn([m[1] ?? m[2]!]).map((literal) => `${name}: ${literal}`),
        ),
      );
    expect(found).toEqual([]);
  });

  // A newcomer picks a role and a step, not a colour: no token is named for a hue or as a second
  // colour of a name, and none stands unused waiting to be copied.
  it("names every token for its role, and uses each", () => {
    const names = [...readFileSync(paletteFile, "utf8").matchAll(/^\s*(--[\w-]+)\s*:/gm)].map((m) => m[1]!);
    const role = /^--(ink|muted|bench|paper|surface|line|signal|accent|danger|warning|review|success|shared|info|kind|track|scene)(-|$)/;
    expect(names.filter((name) => !role.test(name) || /-\d+$/.test(name))).toEqual([]);
    const used = sources(/\.(css|tsx?)$/)
      .filter(({ name }) => join(webRoot, name) !== paletteFile && !/\.test\.tsx?$/.test(name))
      .map(({ text }) => text)
      .join("\n");
    expect(names.filter((name) => !new RegExp(`var\\(${name}[,)]`).test(used))).toEqual([]);
  });

  it("is imported by the base sheet, ahead of its rules", () => {
    expect(readFileSync(join(import.meta.dirname, "base.css"), "utf8")).toMatch(/^@import "\.\/palette\.css";/);
  });

  it("catches a colour written in a sheet", () => {
    expect(literalsIn(declarationValues(".a { color: #fff; border: 1px solid rgb(0 0 0 / 10%); background: white; }"))).toEqual(["#fff", "rgb(", "white"]);
    expect(literalsIn(declarationValues(".red-note { color: var(--red-600); background: transparent; fill: currentColor; }"))).toEqual([]);
  });
});

describe("breakpoints", () => {
  it("are at most four widths", () => {
    const widths = new Set(sheets.flatMap(({ text }) => [...text.matchAll(/@media[^{]*\{/g)].flatMap(([query]) => [...query.matchAll(/(\d+)px/g)].map((m) => m[1]))));
    expect(widths.size).toBeLessThanOrEqual(4);
    expect([...widths].sort((a, b) => Number(a) - Number(b))).toEqual(["480", "760", "900", "1100"]);
  });
});

describe("the visually-hidden rule", () => {
  it("stands once, in the shared sheet", () => {
    const hiding = sheets.flatMap(({ name, text }) =>
      [...text.matchAll(/([^{};]+)\{([^{}]*)\}/g)]
        .filter(([, , body]) => /clip-path:\s*inset\(50%\)/.test(body!) && /width:\s*1px/.test(body!))
        .map(([, selector]) => `${name} ${selector!.trim()}`),
    );
    expect(hiding).toEqual([`${join("shell", "VisuallyHidden.css")} .visually-hidden`]);
  });
});
