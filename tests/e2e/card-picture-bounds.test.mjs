// Card pictures that no file can blow up, in the real window: pictures whose header states
// 65535 x 65535 or 65500 x 65500 pixels (a few bytes of a real PNG and JPEG made by ffmpeg, their
// dimensions patched), a progressive JPEG of 20,000 empty scans, and eight PNGs of
// 10,900 x 10,900 asked for at once. A refused picture gets an error answer and no file, and its
// card shows that it has no preview; the program's peak memory (VmHWM) stays bounded; the program
// ends at once when its window closes with previews under way; a cache folder that is a link is
// not used, and its target stays untouched.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, symlinkSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { crc32 } from "node:zlib";
import { programPid, screenshot } from "./harness.mjs";
import { memoryOf } from "./bench/process_memory.mjs";
import { photoBytes, pictureLibrary, startLibraryApp } from "./library-support.mjs";
import { waitForText } from "./studio-support.mjs";

const MiB = 1024 * 1024;
const budget = 512 * MiB;

const made = mkdtempSync(path.join(os.tmpdir(), "tolmira-e2e-bounds-"));
process.once("exit", () => rmSync(made, { recursive: true, force: true }));

function ffmpeg(args, name) {
  const file = path.join(made, name);
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args, file]);
  return readFileSync(file);
}

// A PNG whose IHDR states another size, its CRC made right so that a decoder believes it.
function pngStating(png, width, height) {
  const bytes = Buffer.from(png);
  bytes.writeUInt32BE(width, 16);
  bytes.writeUInt32BE(height, 20);
  bytes.writeUInt32BE(crc32(bytes.subarray(12, 29)), 29);
  return bytes;
}

// The same PNG with a text chunk after its IHDR: other bytes, the same picture.
function pngWithText(png, text) {
  const data = Buffer.concat([Buffer.from("tEXt"), Buffer.from(`Comment\0${text}`)]);
  const chunk = Buffer.alloc(data.length + 8);
  chunk.writeUInt32BE(data.length - 4, 0);
  data.copy(chunk, 4);
  chunk.writeUInt32BE(crc32(data), data.length + 4);
  return Buffer.concat([png.subarray(0, 33), chunk, png.subarray(33)]);
}

const markerAt = (jpeg, code, from = 2) => jpeg.indexOf(Buffer.from([0xff, code]), from);

// A JPEG whose frame header states another size.
function jpegStating(jpeg, width, height) {
  const bytes = Buffer.from(jpeg);
  const frame = [0xc0, 0xc2].map((code) => markerAt(bytes, code)).filter((at) => at >= 0).sort((a, b) => a - b)[0];
  bytes.writeUInt16BE(height, frame + 5);
  bytes.writeUInt16BE(width, frame + 7);
  return bytes;
}

// A progressive JPEG with `extra` copies of its last scan's header before its end marker, no data
// after them: a decoder takes each for a scan and makes one more pass over the picture for it.
function withEmptyScans(jpeg, extra) {
  let last = -1;
  for (let at = markerAt(jpeg, 0xda); at >= 0; at = markerAt(jpeg, 0xda, at + 2)) last = at;
  const scan = jpeg.subarray(last, last + 2 + jpeg.readUInt16BE(last + 2));
  return Buffer.concat([jpeg.subarray(0, jpeg.length - 2), ...Array(extra).fill(scan), Buffer.from([0xff, 0xd9])]);
}

function progressiveJpeg(width, height, name) {
  const file = path.join(made, name);
  execFileSync("convert", ["-size", `${width}x${height}`, "gradient:red-blue", "-interlace", "Plane", "-quality", "85", file]);
  return readFileSync(file);
}

// A progressive JPEG of 640 x 480 with 20,000 empty scans: 200 KB, minutes of passes in GdkPixbuf.
const flood = () => ({ id: "flood-jpg", label: "走査過多JPEG", file: "flood.jpg",
  bytes: withEmptyScans(progressiveJpeg(640, 480, "layered.jpg"), 20000), width: 640, height: 480 });

const photo = (id, label, moment) => ({ id, label, file: `${id}.jpg`, bytes: readFileSync(photoBytes(2400, 1800, moment, made)), width: 2400, height: 1800 });

// Eight PNGs of 10,900 x 10,900 (under the 120 MP bound; 453 MiB each once decoded): one made by
// ffmpeg, the others the same picture with a text chunk of their own.
let largePng;
function largePngs() {
  largePng ??= ffmpeg(["-f", "lavfi", "-i", "color=c=0x336699:s=10900x10900", "-frames:v", "1"], "large.png");
  const png = largePng;
  return Array.from({ length: 8 }, (_, i) => ({
    id: `large-${i + 1}`, label: `大判PNG ${i + 1}`, file: `large-${i + 1}.png`, bytes: pngWithText(png, `copy ${i}`),
    width: 10900, height: 10900,
  }));
}

const search = (driver) =>
  driver.executeScript(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "検索").click();`);

// Once every card of the page has settled: its picture drawn (with its decoded size) or its empty
// card shown, by label.
const settledCards = (driver, timeoutMs) =>
  driver.wait(
    () =>
      driver.executeScript(`
        const cards = [...document.querySelectorAll(".asset-grid .asset-card")];
        if (cards.length === 0) return null;
        const shown = cards.map((card) => {
          const label = card.querySelector(".asset-card__detail-trigger")?.getAttribute("aria-label") ?? "";
          const img = card.querySelector(".asset-card__preview img");
          if (card.querySelector(".asset-card__preview--missing")) return { label, shown: card.querySelector(".asset-card__preview").textContent };
          if (img && img.complete && img.naturalWidth > 0) return { label, shown: img.naturalWidth + "x" + img.naturalHeight };
          return null;
        });
        return shown.every((card) => card !== null) ? shown : null;`),
    timeoutMs,
    "the cards' pictures never settled",
  );

// What the preview address of a picture answers the page: its status and the length of its body.
const askPreview = (driver, file) =>
  driver.executeAsyncScript(
    `const [file, done] = arguments;
     fetch(window.__TOLMIRA__.convertFileSrc(file) + "?preview")
       .then(async (r) => done({ status: r.status, length: (await r.arrayBuffer()).byteLength }), (e) => done(String(e)));`,
    file,
  );

const detailLabel = (label) => `\u2068${label}\u2069の詳細を開く`;

// The library workspace on a library of `pictures`, its page ready to search: `body` is given the
// app, its driver, the program's process id and the library; both end afterwards.
async function withPictureLibrary(pictures, body) {
  const library = pictureLibrary(pictures);
  const app = await startLibraryApp({ root: library.root });
  try {
    await waitForText(app.driver, "キーワードを入力して検索すると、共通素材をここに読み込みます。", 30000);
    await body({ app, driver: app.driver, pid: programPid(app), library });
  } finally {
    await app.stop();
    library.remove();
  }
}

describe("card pictures no file can blow up", () => {
  test("pictures stating a huge size and a JPEG of 20,000 scans are refused, shown as having no preview, and memory stays bounded", async () => {
    const dot = ffmpeg(["-f", "lavfi", "-i", "color=c=red:s=2x2", "-frames:v", "1"], "dot.png");
    const small = ffmpeg(["-f", "lavfi", "-i", "testsrc2=s=16x16", "-frames:v", "1", "-q:v", "5"], "small.jpg");
    const pictures = [
      { id: "bomb-png", label: "巨大寸法PNG", file: "bomb.png", bytes: pngStating(dot, 65535, 65535), width: 65535, height: 65535 },
      { id: "bomb-jpg", label: "巨大寸法JPEG", file: "bomb.jpg", bytes: jpegStating(small, 65500, 65500), width: 65500, height: 65500 },
      flood(),
      photo("photo-1", "普通の写真 1", 1),
      photo("photo-2", "普通の写真 2", 2),
      photo("photo-3", "普通の写真 3", 3),
    ];
    console.log(`made: ${pictures.slice(0, 3).map(({ file, bytes }) => `${file} ${bytes.length} bytes`).join(", ")}`);
    await withPictureLibrary(pictures, async ({ driver, pid, library }) => {
      const baseline = memoryOf(pid, "VmHWM");
      const asked = Date.now();
      await search(driver);
      const cards = await settledCards(driver, 60000);
      const settled = Date.now() - asked;
      const byLabel = Object.fromEntries(cards.map(({ label, shown }) => [label, shown]));
      for (const { label } of pictures.slice(0, 3)) assert.equal(byLabel[detailLabel(label)], "NO PREVIEWプレビューなし", label);
      for (const { label } of pictures.slice(3)) assert.equal(byLabel[detailLabel(label)], "480x360", label);
      console.log(`every card settled ${settled} ms after the search, the JPEG of 20,000 scans among them`);
      assert.ok(settled < 5000, `the cards settled after ${settled} ms`);

      for (const file of ["bomb.png", "bomb.jpg", "flood.jpg"]) {
        const answer = await askPreview(driver, path.join(library.root, "public", "images", file));
        assert.deepEqual(answer, { status: 422, length: 0 }, file);
      }
      const peak = memoryOf(pid, "VmHWM");
      console.log(`program peak memory ${(baseline / MiB).toFixed(0)} MiB before the search, ${(peak / MiB).toFixed(0)} MiB after`);
      assert.ok(peak < baseline + 300 * MiB, `peak ${(peak / MiB).toFixed(0)} MiB against a baseline of ${(baseline / MiB).toFixed(0)} MiB`);
      await screenshot(driver, "card-picture-bounds-refused");
    });
  });

  test("eight 10,900 x 10,900 PNGs asked for at once stay within the decode budget", async () => {
    await withPictureLibrary(largePngs(), async ({ driver, pid }) => {
      const baseline = memoryOf(pid, "VmHWM");
      const asked = Date.now();
      await search(driver);
      await waitForText(driver, "1–8件目を表示中", 30000);
      // Scrolled through, so that every card asks for its picture at once.
      await driver.executeScript("document.querySelector('.asset-grid').scrollIntoView({ block: 'end' }); scrollTo(0, 0);");
      const cards = await settledCards(driver, 100000);
      assert.deepEqual(cards.map(({ shown }) => shown), Array(8).fill("480x480"));
      const peak = memoryOf(pid, "VmHWM");
      console.log(`eight previews of 10,900 x 10,900 PNGs made in ${Date.now() - asked} ms; program peak memory` +
        ` ${(baseline / MiB).toFixed(0)} MiB before, ${(peak / MiB).toFixed(0)} MiB after (budget ${budget / MiB} MiB)`);
      assert.ok(peak - baseline < budget + 200 * MiB, `peak rose ${((peak - baseline) / MiB).toFixed(0)} MiB`);
    });
  });

  test("the program ends at once when its window closes with previews under way", async () => {
    await withPictureLibrary([...largePngs(), flood()], async ({ app, driver, pid }) => {
      await search(driver);
      await waitForText(driver, "1–9件目を表示中", 30000);
      await driver.executeScript("document.querySelector('.asset-grid').scrollIntoView({ block: 'end' });");
      await driver.sleep(1500);
      const cache = path.join(app.env.XDG_CACHE_HOME, "tolmira-studio", "previews");
      const madeSoFar = existsSync(cache) ? readdirSync(cache).length : 0;
      assert.ok(madeSoFar < 8, `${madeSoFar} previews made already: none would be under way`);
      const closed = Date.now();
      await driver.close();
      while (existsSync(`/proc/${pid}`) && Date.now() - closed < 30000) await new Promise((resolve) => setTimeout(resolve, 20));
      const took = Date.now() - closed;
      console.log(`the program was gone ${took} ms after its window closed, ${madeSoFar} of eight previews made`);
      assert.ok(took < 5000, `the program took ${took} ms to end`);
    });
  });

  test("a cache folder that is a link is not used, and its target stays untouched", async () => {
    const pictures = Array.from({ length: 20 }, (_, i) => photo(`photo-${i + 1}`, `写真 ${i + 1}`, i + 10));
    const elsewhere = mkdtempSync(path.join(made, "elsewhere-"));
    await withPictureLibrary(pictures, async ({ app, driver }) => {
      // WebKit keeps its own caches in the program's folder of the cache home, so the folder is
      // moved elsewhere and a link put in its place, with a previews folder ready in the target.
      const home = app.env.XDG_CACHE_HOME;
      const moved = path.join(elsewhere, "tolmira-studio");
      renameSync(path.join(home, "tolmira-studio"), moved);
      mkdirSync(path.join(moved, "previews"));
      symlinkSync(moved, path.join(home, "tolmira-studio"));
      await search(driver);
      await waitForText(driver, "1–10件目を表示中", 30000);
      const first = await settledCards(driver, 60000);
      assert.deepEqual(first.map(({ shown }) => shown), Array(10).fill("2400x1800"), "the photos are shown as they are");
      assert.deepEqual(readdirSync(path.join(moved, "previews")), []);

      // Then (the next page) the folder is the program's own again and its previews folder a link.
      rmSync(path.join(home, "tolmira-studio"));
      renameSync(moved, path.join(home, "tolmira-studio"));
      const target = path.join(elsewhere, "previews");
      mkdirSync(target);
      rmSync(path.join(home, "tolmira-studio", "previews"), { recursive: true });
      symlinkSync(target, path.join(home, "tolmira-studio", "previews"));
      await driver.executeScript(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "次のページ").click();`);
      await waitForText(driver, "11–20件目を表示中", 30000);
      const second = await settledCards(driver, 60000);
      assert.deepEqual(second.map(({ shown }) => shown), Array(10).fill("2400x1800"));
      assert.deepEqual(readdirSync(target), []);
    });
  });
});
