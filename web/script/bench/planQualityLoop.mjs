// Prints how long runPlanQualityLoop takes on a generated plan of 200 clips on each of the ten
// tracks (a 400-second video), with and without the word segmenter. Asserts nothing.
//   node web/script/bench/planQualityLoop.mjs [clips per track] [runs]
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const scriptDir = fileURLToPath(new URL("..", import.meta.url));
const load = async (name) => (await runnerImport(`${scriptDir}${name}`)).module;
const fixtures = await load("planFixtures.ts");
const { runPlanQualityLoop } = await load("planQualityLoop.ts");
const { webViewWordSegmenter } = await load("wordSegmenter.ts");

const perTrack = Number(process.argv[2] ?? 200);
// The fastest run and the median: on a machine busy with other work the fastest run is the
// one least disturbed, and the median shows what a user would see.
function figures(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return `${sorted[0].toFixed(1)} ms fastest, ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms median of ${times.length} runs`;
}
const runs = Number(process.argv[3] ?? 40);
const slot = 2000;
const durationMs = perTrack * slot;

const phrases = [
  "ジムが不安？",
  "スタッフが見守る",
  "見学は無料",
  "LINEで気軽に連絡",
  "最初から追い込まない",
  "一人ひとりのペースに",
  "トレー\nニング",
  "24時間いつでも",
];
const trackIds = ["cut", "text", "sticker", "effect", "overlay", "main-video", "b-roll", "speech", "bgm", "se"];

// A plan with faults of every kind the loop corrects: captions too wide or off the safe area,
// broken lines, stickers over captions, opaque assets, and captions over a face.
const clips = [];
for (const track of trackIds) {
  for (let index = 0; index < perTrack; index += 1) {
    const startMs = index * slot;
    const id = `${track}-${index}`;
    if (track === "text") {
      const style = { content: phrases[index % phrases.length], maxWidth: index % 5 === 0 ? 1200 : 700, x: index % 7 === 0 ? 0 : 190, y: 300 + (index % 9) * 120 };
      const options = { textCapacity: fixtures.capacity(12, 6, 2), role: index % 4 === 0 ? "hook" : "general" };
      clips.push(
        fixtures.caption(
          id,
          startMs,
          startMs + slot,
          style,
          { lineId: `L${String(index + 1).padStart(3, "0")}`, sourceItemId: `source-${index % 3}`, semanticRole: "context" },
          options,
        ),
      );
    } else if (track === "sticker") {
      const contentType = ["icon", "asset", "shape", "logo"][index % 4];
      clips.push(
        fixtures.sticker(id, startMs, startMs + slot, {
          contentType,
          x: 140 + (index % 3) * 200,
          y: 400 + (index % 5) * 150,
          width: 320,
          height: 240,
          fillOpacity: contentType === "asset" ? 100 : 0,
        }),
      );
    } else {
      clips.push(fixtures.clip(track, id, startMs, startMs + (track === "effect" ? 500 : slot)));
    }
  }
}
const tracks = fixtures.tracksOf(clips);
const zones = Array.from({ length: perTrack / 4 }, (_, index) => ({
  startMs: index * 4 * slot,
  endMs: (index * 4 + 2) * slot,
  rect: { x: 300, y: 500, width: 480, height: 600 },
}));
const rhythm = { maxVisualGapMs: 5000, maxEffectGapMs: 12000, maxRepeatedTemplateCount: 2 };

function run(label, segmenter) {
  let result = runPlanQualityLoop(tracks, fixtures.portrait, { p75IntervalMs: 2400 }, rhythm, durationMs, zones, segmenter);
  const times = [];
  for (let index = 0; index < runs; index += 1) {
    const started = performance.now();
    result = runPlanQualityLoop(tracks, fixtures.portrait, { p75IntervalMs: 2400 }, rhythm, durationMs, zones, segmenter);
    times.push(performance.now() - started);
  }
  const { quality } = result;
  const changes = quality.iterations.reduce((sum, pass) => sum + pass.changedProperties.length, 0);
  console.log(
    `${label}: ${clips.length} clips (${perTrack} a track), ${quality.iterations.length} passes, ${changes} changes, ` +
      `score ${quality.iterations[0]?.score} -> ${quality.score}, ${quality.iterations.at(-1)?.remainingIssues.length} issues left: ` +
      `${figures(times)} per loop`,
  );
}

run("no segmenter  ", null);
run("word segmenter", webViewWordSegmenter);
