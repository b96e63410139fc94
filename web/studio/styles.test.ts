// @vitest-environment node
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { resolvePalette } from "../shell/paletteValues";

const sheets = readdirSync(import.meta.dirname)
  .filter((name) => name.endsWith(".css"))
  .map((name) => ({ name, css: readFileSync(join(import.meta.dirname, name), "utf8").replace(/\/\*[\s\S]*?\*\//g, "") }));

describe("studio style sheets", () => {
  it("set the palette once, on the two root classes", () => {
    const palette = sheets.flatMap(({ name, css }) => [...css.matchAll(/(--tl-[a-z-]+)\s*:\s*([^;]+);/g)].map((m) => `${name} ${m[1]}: ${resolvePalette(m[2]!)}`));
    expect(palette).toEqual(
      [
        "theme.css --tl-ink: #102033",
        "theme.css --tl-cloud: #f4f7f9",
        "theme.css --tl-paper: #fff",
        "theme.css --tl-blue: #246bfd",
        "theme.css --tl-amber: #f3b61f",
        "theme.css --tl-red: #c83f49",
        "theme.css --tl-line: #dce4ea",
        "theme.css --tl-muted: #667789",
      ].map(resolvePalette),
    );
    expect(sheets.find(({ name }) => name === "theme.css")?.css).toMatch(/\.tolmira-studio,\s*\.tolmira-join\s*\{\s*--tl-ink/);
  });

  it("use only the studio's own classes and its state classes", () => {
    const foreign = sheets.flatMap(({ name, css }) =>
      [...css.replace(/\{[^{}]*\}/g, "{}").matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)]
        .map((m) => m[1]!)
        .filter((cls) => !cls.startsWith("tolmira-") && !cls.startsWith("is-"))
        .map((cls) => `${name} .${cls}`),
    );
    expect(foreign).toEqual([]);
  });

  it("are each imported by the component beside them", () => {
    for (const { name } of sheets.filter(({ name }) => name !== "theme.css")) {
      const component = readFileSync(join(import.meta.dirname, name.replace(/\.css$/, ".tsx")), "utf8");
      expect(component, name).toContain(`import "./${name}";`);
    }
  });
});
