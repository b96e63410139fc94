// Prints how long paginateCaption takes per caption over 10,000 generated Japanese captions, with
// the platform's word segmenter and without one. Asserts nothing.
//   node web/script/bench/paginateCaption.mjs [count]
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const scriptDir = fileURLToPath(new URL("..", import.meta.url));
const { module: pages } = await runnerImport(`${scriptDir}captionPages.ts`);

const phrases = [
  "周りが慣れた人ばかりで",
  "ジムに行くのが不安だと",
  "感じていませんか？",
  "初めての方でも",
  "スタッフが一人ひとりの",
  "ペースに合わせて見守るので",
  "安心してください。",
  "見学は無料です。",
  "LINEで気軽に",
  "連絡してください",
  "月額9,800円で",
  "24時間いつでも",
  "トレーニングできます",
  "最初から追い込む",
  "必要はありません。",
  "一緒に目標へ",
  "前進しましょう！",
  "マシンの使い方も",
  "丁寧に教えます",
  "３割の方が",
  "初日に体験して",
  "入会を決めています。",
  "DMでも受け付けています",
  "オープン記念の特典",
  "ストレッチから始めて",
  "続けることが大切です。",
];

// A fixed-seed generator, so every run lays out the same captions.
let seed = 0x2545f491;
function random() {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 0x100000000;
}
function pick(list) {
  return list[Math.floor(random() * list.length)];
}

const count = Number(process.argv[2] ?? 10000);
const captions = [];
for (let index = 0; index < count; index += 1) {
  const parts = [];
  const length = 1 + Math.floor(random() * 5);
  for (let part = 0; part < length; part += 1) parts.push(pick(phrases));
  const perLine = 8 + Math.floor(random() * 9);
  const lines = 1 + Math.floor(random() * 3);
  captions.push({
    text: parts.join(random() < 0.2 ? " " : ""),
    capacity: { maxCharacters: perLine * lines, maxCharactersPerLine: perLine, maxLines: lines },
  });
}

function run(label, segmenter) {
  let pageCount = 0;
  // A short warm-up so the figures show steady-state time, not compilation.
  for (const caption of captions.slice(0, 500)) pages.paginateCaption(caption.text, caption.capacity, segmenter);
  const started = performance.now();
  for (const caption of captions) pageCount += pages.paginateCaption(caption.text, caption.capacity, segmenter).length;
  const elapsed = performance.now() - started;
  const characters = captions.reduce((sum, caption) => sum + [...caption.text].length, 0);
  console.log(
    `${label}: ${captions.length} captions (${(characters / captions.length).toFixed(1)} characters on average), ` +
      `${pageCount} pages, ${elapsed.toFixed(0)} ms, ${((elapsed / captions.length) * 1000).toFixed(1)} µs per caption`,
  );
}

const { module: words } = await runnerImport(`${scriptDir}wordSegmenter.ts`);
run("word segmenter", words.webViewWordSegmenter);
run("no segmenter  ", null);
