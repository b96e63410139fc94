// For the style tests: what a palette or scale token stands for, so a test can check a rule's colour
// or size whether the rule names it through a token or not.
import { readFileSync } from "node:fs";
import { join } from "node:path";

export const paletteFile = join(import.meta.dirname, "palette.css");

const tokens = new Map(
  [paletteFile, join(import.meta.dirname, "scales.css")].flatMap((file) =>
    [...readFileSync(file, "utf8").matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1]!, m[2]!.trim()] as const),
  ),
);

/** The value with every palette and scale token replaced by what it stands for, and short hex colours written long. */
export function resolvePalette(value: string): string {
  return value
    .replace(/var\((--[\w-]+)\)/g, (whole, name: string) => tokens.get(name) ?? whole)
    .replace(/#([0-9a-f]{3,4})\b/gi, (_, hex: string) => `#${[...hex].map((c) => c + c).join("")}`)
    .replace(/#[0-9a-f]{6,8}\b/gi, (hex) => hex.toLowerCase());
}
