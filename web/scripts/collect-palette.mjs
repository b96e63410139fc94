// Collects every colour literal in the web stylesheets, gives each distinct colour one token in the
// palette file and rewrites the stylesheets to use the tokens. Kept for the record of how the palette
// was made; it writes a new palette file, so a later sweep merges its output by hand:
//
//   node web/scripts/collect-palette.mjs [--write]
//
// Without --write it prints the tokens it would make and the counts.

import { readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const paletteFile = path.join(web, "shell", "palette.css");
const literal = /#[0-9a-fA-F]{8}\b|#[0-9a-fA-F]{6}\b|#[0-9a-fA-F]{3,4}\b|rgba?\([^()]*\)|hsla?\([^()]*\)/g;

function stylesheets(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (name === "node_modules" || name === "dist") return [];
    if (statSync(full).isDirectory()) return stylesheets(full);
    return name.endsWith(".css") && full !== paletteFile ? [full] : [];
  });
}

// Comments keep their words; only the code between them is rewritten.
function mapCode(text, edit) {
  return text.split(/(\/\*[\s\S]*?\*\/)/).map((part, index) => (index % 2 === 1 ? part : edit(part))).join("");
}

function parse(value) {
  const text = value.toLowerCase();
  if (text.startsWith("#")) {
    let hex = text.slice(1);
    if (hex.length <= 4) hex = [...hex].map((c) => c + c).join("");
    const n = (i) => parseInt(hex.slice(i, i + 2), 16);
    return { r: n(0), g: n(2), b: n(4), a: hex.length === 8 ? Math.round((n(6) / 255) * 1000) / 1000 : 1 };
  }
  const inner = text.slice(text.indexOf("(") + 1, -1).replace(/,/g, " ").replace("/", " ").split(/\s+/).filter(Boolean);
  const channel = (s) => (s.endsWith("%") ? Math.round((parseFloat(s) / 100) * 255) : Number(s));
  const alpha = inner[3] === undefined ? 1 : inner[3].endsWith("%") ? parseFloat(inner[3]) / 100 : Number(inner[3]);
  if (text.startsWith("hsl")) throw new Error(`hsl not handled: ${value}`);
  return { r: channel(inner[0]), g: channel(inner[1]), b: channel(inner[2]), a: Math.round(alpha * 1000) / 1000 };
}

const key = ({ r, g, b, a }) => `${r},${g},${b},${a}`;
const solidKey = ({ r, g, b }) => `${r},${g},${b},1`;

function hsl({ r, g, b }) {
  const [R, G, B] = [r / 255, g / 255, b / 255];
  const max = Math.max(R, G, B);
  const min = Math.min(R, G, B);
  const l = (max + min) / 2;
  if (max === min) return { h: 0, s: 0, l };
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h = max === R ? (G - B) / d + (G < B ? 6 : 0) : max === G ? (B - R) / d + 2 : (R - G) / d + 4;
  return { h: h * 60, s, l };
}

function family(colour) {
  const { h, s, l } = hsl(colour);
  if (s < 0.1 || (l > 0.97 && s < 0.5)) return "gray";
  if (s < 0.35 && h >= 180 && h < 260) return "slate";
  const hues = [[15, "red"], [40, "orange"], [50, "amber"], [65, "yellow"], [90, "lime"], [150, "green"], [185, "teal"], [200, "cyan"], [250, "blue"], [265, "indigo"], [290, "violet"], [320, "purple"], [345, "pink"], [361, "red"]];
  return hues.find(([limit]) => h < limit)[1];
}

// The colours whose role is plain keep role names; the rest are named by hue and lightness.
const roles = new Map(
  Object.entries({
    "#16232b": "ink",
    "#21333e": "ink-raised",
    "#eef1ef": "bench",
    "#fbfcfa": "paper",
    "#255ff4": "signal",
    "#317a61": "shared",
    "#d9901a": "review",
    "#b44b4b": "danger",
    "#68767d": "muted",
    "#d4dbd7": "line",
    "#ffffff": "white",
    "#000000": "black",
    "#172033": "ink-cool",
    "#315fe3": "accent",
    "#718096": "ink-muted",
    "#dfe5ed": "line-cool",
    "#edf1f6": "surface-cool",
    "#f6f8fb": "surface-soft",
    "#2f63e8": "accent-strong",
    "#5b6b7f": "ink-quiet",
    "#102033": "studio-ink",
    "#246bfd": "studio-blue",
    "#dce4ea": "studio-line",
    "#667789": "studio-muted",
    "#f4f7f9": "studio-cloud",
    "#b42323": "danger-ink",
    "#fdf2f2": "danger-bg",
    "#8a5a0c": "warning-ink",
    "#fdf6e6": "warning-bg",
    "#235c35": "success-ink",
    "#e8f7ed": "success-bg",
    "#2550c8": "info-ink",
    "#eef3fe": "info-bg",
  }).map(([hex, name]) => [key(parse(hex)), name]),
);

const files = stylesheets(web);
const uses = new Map(); // key -> { colour, first, count }
let before = 0;
for (const file of files) {
  mapCode(readFileSync(file, "utf8"), (code) => {
    for (const [text] of code.matchAll(literal)) {
      before += 1;
      const colour = parse(text);
      const entry = uses.get(key(colour)) ?? { colour, first: text, count: 0 };
      entry.count += 1;
      uses.set(key(colour), entry);
    }
    return code;
  });
}

// Colours a channel or two apart cannot be told apart on screen; they share the more used one's token.
const merged = new Map();
const rank = (u) => (roles.has(key(u.colour)) ? 1e6 : 0) + u.count;
const byUse = [...uses.values()].sort((a, b) => rank(b) - rank(a));
for (const u of byUse) {
  const near = byUse.find(
    (v) => v !== u && !merged.has(key(v.colour)) && !roles.has(key(u.colour)) && v.colour.a === u.colour.a &&
      Math.max(Math.abs(v.colour.r - u.colour.r), Math.abs(v.colour.g - u.colour.g), Math.abs(v.colour.b - u.colour.b)) <= 2 &&
      byUse.indexOf(v) < byUse.indexOf(u),
  );
  if (near) merged.set(key(u.colour), key(near.colour));
}
for (const k of merged.keys()) uses.delete(k);
const target = (k) => merged.get(k) ?? k;

// Once the sheets are swept there is nothing to collect, and the palette must not be written over.
if (before === 0) {
  console.log("no colour literal outside the palette file");
  process.exit(0);
}

const names = new Map();
const taken = new Set();
function claim(name) {
  let candidate = name;
  for (let n = 2; taken.has(candidate); n += 1) candidate = `${name}-${n}`;
  taken.add(candidate);
  return candidate;
}
for (const [k, name] of roles) {
  if (uses.has(k) || ["ink", "ink-raised", "bench", "paper", "signal", "shared", "review", "danger", "muted", "line"].includes(name)) {
    names.set(k, claim(name));
  }
}
function baseName(colour) {
  const { l } = hsl(colour);
  return `${family(colour)}-${Math.round((1 - l) * 100) * 10}`;
}
const solids = [...uses.values()].filter((u) => u.colour.a === 1).sort((a, b) => b.count - a.count);
for (const u of solids) if (!names.has(key(u.colour))) names.set(key(u.colour), claim(baseName(u.colour)));
const alphas = [...uses.values()].filter((u) => u.colour.a !== 1).sort((a, b) => b.count - a.count);
for (const u of alphas) {
  const solid = names.get(solidKey(u.colour)) ?? baseName(u.colour);
  names.set(key(u.colour), claim(`${solid}-a${Math.round(u.colour.a * 100)}`));
}

function canonical({ r, g, b, a }, first) {
  if (a === 1) return `#${[r, g, b].map((c) => c.toString(16).padStart(2, "0")).join("")}`;
  return first.startsWith("#") ? first.toLowerCase() : `rgb(${r} ${g} ${b} / ${Math.round(a * 1000) / 10}%)`;
}

const entries = [...names.entries()].map(([k, name]) => {
  const u = uses.get(k);
  return { name, value: u ? canonical(u.colour, u.first) : null, count: u?.count ?? 0, k };
});
const roleEntries = entries.filter((e) => [...roles.values()].some((r) => e.name === r));
const restEntries = entries.filter((e) => !roleEntries.includes(e)).sort((a, b) => a.name.localeCompare(b.name, "en", { numeric: true }));

const rolesHex = new Map([...roles].map(([k, name]) => [name, k]));
function hexOf(k) {
  const [r, g, b] = k.split(",").map(Number);
  return `#${[r, g, b].map((c) => c.toString(16).padStart(2, "0")).join("")}`;
}

if (process.argv.includes("--write")) {
  for (const file of files) {
    const text = readFileSync(file, "utf8");
    const next = mapCode(text, (code) => code.replace(literal, (match) => `var(--${names.get(target(key(parse(match))))})`));
    if (next !== text) writeFileSync(file, next);
  }
  const line = (e) => `  --${e.name}: ${e.value ?? hexOf(rolesHex.get(e.name) ?? e.k)};`;
  writeFileSync(
    paletteFile,
    `/* Every colour of the interface. Stylesheets use these tokens and name no colour of their own
   (a test keeps it so). Role names first; the rest are named by hue and darkness (10 nearly
   white ... 990 nearly black), "-2" being a second colour of that name, and "-aNN" the same colour at
   NN% opacity. */
:root {
${roleEntries.map(line).join("\n")}

${restEntries.map(line).join("\n")}
}
`,
  );
}
console.log(`literals: ${before}, distinct colours: ${uses.size + merged.size}, merged: ${[...merged].map(([a, b]) => `${a}->${b}`).join(" ")}, tokens: ${names.size}`);
if (!process.argv.includes("--write")) for (const e of [...roleEntries, ...restEntries]) console.log(e.name, e.value, e.count);
