// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

// The families the installer brings (fonts-dejavu-core comes with fontconfig, fonts-noto-cjk is
// installed by name). A stack that starts with one of them is settled by its first lookup.
const installed = new Set(["DejaVu Sans", "DejaVu Sans Mono", "Noto Sans CJK JP", "Noto Sans Mono CJK JP"]);

const webDir = join(import.meta.dirname, "..");

function styleSheets(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    if (entry.name === "node_modules" || entry.name === "dist") return [];
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return styleSheets(path);
    return entry.name.endsWith(".css") ? [path] : [];
  });
}

/** Every font stack a sheet names: `font-family`, the families of `font`, and custom properties holding one. */
function stacks(css: string): string[] {
  const found: string[] = [];
  for (const [, property, value] of css.replace(/\/\*[\s\S]*?\*\//g, "").matchAll(/([\w-]+)\s*:\s*([^;{}]+)/g)) {
    // A value may run over several lines (a long `font` shorthand, one family a line).
    const text = value!.trim().replace(/\s+/g, " ");
    if (/^(inherit|initial|unset|var\()/.test(text)) continue;
    if (property === "font-family" || (property!.startsWith("--") && /(^|,)\s*(sans-serif|serif|monospace)\s*$/.test(text))) {
      found.push(text);
    } else if (property === "font") {
      // The families follow the size (and its line height).
      const families = /\d(?:px|em|rem|%)(?:\/[\d.]+\w*)?\s+(.+)$/.exec(text);
      if (families) found.push(families[1]!);
    }
  }
  return found;
}

const firstFamily = (stack: string) =>
  stack
    .split(",")[0]!
    .trim()
    .replace(/^"(.*)"$/, "$1");

describe("font stacks", () => {
  const table = styleSheets(webDir).flatMap((file) => stacks(readFileSync(file, "utf8")).map((stack) => ({ sheet: relative(webDir, file), stack })));

  it("are found in the sheets", () => {
    expect(table.map(({ sheet }) => sheet)).toEqual(expect.arrayContaining(["shell/base.css", "studio/theme.css", "studio/JoinScreen.css"]));
  });

  it.each(table)("$sheet: $stack starts with a family the machine has", ({ stack }) => {
    expect(installed).toContain(firstFamily(stack));
  });
});
