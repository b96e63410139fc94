// Prints how long buildProductionPlan takes for a gym script on the sample blueprint and on a
// generated blueprint of 500 items. Asserts nothing.
//   node web/script/bench/productionPlan.mjs [runs]
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const webDir = fileURLToPath(new URL("../..", import.meta.url));
const load = async (name) => (await runnerImport(`${webDir}${name}`)).module;
const { buildProductionPlan } = await load("script/productionPlan.ts");
const { gymCandidate } = await load("script/planFixturesCandidate.ts");
const { webViewWordSegmenter } = await load("script/wordSegmenter.ts");
const { createDefaultBlueprint } = await load("templates/blueprint/index.ts");
const { textStyle } = await load("templates/blueprint/testDocuments.ts");

// The fastest run and the median: on a machine busy with other work the fastest run is the
// one least disturbed, and the median shows what a user would see.
function figures(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return `${sorted[0].toFixed(1)} ms fastest, ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms median of ${times.length} runs`;
}
const runs = Number(process.argv[2] ?? 40);

// A fixed-seed generator, so every run plans the same blueprint.
let seed = 0x5eed1234;
function random() {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 0x100000000;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const textLabels = ["フック文言", "悩みの提示", "実績テロップ", "無料特典", "月額の告知", "LINEへの案内", "本文テロップ", "店舗名ロゴ"];
const transcripts = ["ジムが初めてでも大丈夫です", "スタッフが見守ります", "見学は無料です", "LINEで気軽にご相談ください", "最初から追い込む必要はありません"];
const counts = { text: 150, speech: 60, sticker: 50, effect: 80, overlay: 20, "main-video": 40, "b-roll": 60, bgm: 10, se: 30 };
const durationMs = 120000;

function generatedBlueprint() {
  const tracks = Object.entries(counts).map(([kind, count]) => ({
    id: kind,
    kind,
    label: kind,
    items: Array.from({ length: count }, (_, index) => {
      const startMs = Math.floor(random() * (durationMs - 3000));
      const item = { id: `${kind}-${index}`, kind, label: `${kind} ${index}`, startMs, endMs: startMs + 500 + Math.floor(random() * 4000) };
      if (kind === "text") {
        const words = Array.from({ length: 1 + Math.floor(random() * 3) }, () => pick(transcripts)).join("");
        Object.assign(item, {
          label: pick(textLabels),
          text: textStyle({
            content: words,
            maxWidth: 400 + Math.floor(random() * 500),
            y: 200 + Math.floor(random() * 1400),
            fontSizePx: 48 + Math.floor(random() * 30),
          }),
        });
        if (random() < 0.1) item.invariance = { detected: { level: "fixed" } };
      }
      if (kind === "speech") item.speech = { transcript: pick(transcripts) };
      if (kind === "sticker") {
        const contentType = pick(["shape", "icon", "asset", "logo"]);
        item.sticker = {
          contentType,
          x: Math.floor(random() * 700),
          y: Math.floor(random() * 1500),
          width: 300,
          height: 200,
          ...(contentType === "asset" ? { assetRef: pick(["a.png", "b.jpg"]) } : {}),
        };
      }
      if (kind === "effect") item.label = pick(["ズーム", "文字ポップ", "紙吹雪", "ブラー", "手振り"]);
      if (kind === "bgm" && index === 0) Object.assign(item, { startMs: 0, endMs: durationMs, durationMode: "full-video" });
      return item;
    }),
  }));
  return {
    schemaVersion: 1,
    id: "generated",
    accountSlug: "norbia",
    title: "生成した教師動画",
    durationMs,
    canvas: { widthPx: 1080, heightPx: 1920 },
    timeline: tracks,
    templates: [],
  };
}

const long = gymCandidate({
  id: "long",
  estimatedSeconds: 90,
  lines: [...gymCandidate().lines, ...gymCandidate().lines, ...gymCandidate().lines],
  shotGuide: [...gymCandidate().shotGuide, ...gymCandidate().shotGuide, ...gymCandidate().shotGuide],
});

function run(label, candidate, blueprint, segmenter) {
  let plan = buildProductionPlan(candidate, blueprint, segmenter);
  const times = [];
  for (let index = 0; index < runs; index += 1) {
    const started = performance.now();
    plan = buildProductionPlan(candidate, blueprint, segmenter);
    times.push(performance.now() - started);
  }
  const clips = plan.tracks.reduce((sum, track) => sum + track.clips.length, 0);
  console.log(
    `${label}: ${candidate.lines.length} lines, ${(plan.durationMs / 1000).toFixed(1)} s, ${clips} clips, ` +
      `${plan.quality.iterations.length} quality passes (score ${plan.quality.score}): ${figures(times)} per plan`,
  );
}

const sample = createDefaultBlueprint("norbia");
const generated = generatedBlueprint();
run("sample blueprint, word segmenter   ", gymCandidate(), sample, webViewWordSegmenter);
run("sample blueprint, no segmenter     ", gymCandidate(), sample, null);
run("500-item blueprint, word segmenter ", long, generated, webViewWordSegmenter);
run("500-item blueprint, no segmenter   ", long, generated, null);
