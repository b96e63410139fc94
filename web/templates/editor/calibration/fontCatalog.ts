// The families the text form offers: the system's Japanese fonts, which the web view finds by
// name, and web fonts with the weights the font service has for each.

export const systemFontFamilies: readonly string[] = [
  "Hiragino Sans",
  "Hiragino Kaku Gothic ProN",
  "Hiragino Kaku Gothic StdN",
  "Hiragino Maru Gothic ProN",
  "Hiragino Mincho ProN",
  "Yu Gothic",
  "Yu Mincho",
  "Avenir Next",
];

const hundreds = (from: number, to: number) => Array.from({ length: (to - from) / 100 + 1 }, (_, i) => from + i * 100);
const regularOnly = [400];

export const webFontWeights: ReadonlyMap<string, readonly number[]> = new Map<string, readonly number[]>([
  ["Noto Sans JP", hundreds(100, 900)],
  ["Noto Serif JP", hundreds(200, 900)],
  ["M PLUS 1p", [100, 300, 400, 500, 700, 800, 900]],
  ["M PLUS Rounded 1c", [100, 300, 400, 500, 700, 800, 900]],
  ["Zen Kaku Gothic New", [300, 400, 500, 700, 900]],
  ["Zen Maru Gothic", [300, 400, 500, 700, 900]],
  ["Klee One", [400, 600]],
  ["Shippori Mincho", [400, 500, 600, 700, 800]],
  ["Kaisei Decol", [400, 500, 700]],
  ...[
    "Kosugi",
    "Kosugi Maru",
    "Sawarabi Gothic",
    "Sawarabi Mincho",
    "Dela Gothic One",
    "DotGothic16",
    "Hachi Maru Pop",
    "RocknRoll One",
    "Reggae One",
    "Rampart One",
  ].map((family) => [family, regularOnly] as const),
]);

export const fontGroups: readonly { label: string; families: readonly string[] }[] = [
  { label: "macOS / システム", families: systemFontFamilies },
  { label: "Google Fonts / 日本語", families: [...webFontWeights.keys()] },
];
