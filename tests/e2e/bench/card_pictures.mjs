// Card pictures benchmark: the common stock paged three times (ten cards a page) in the automation
// build through WebDriver, over a library of 12-megapixel phone photos (4000 x 3000 JPEGs, a
// third of them turned by EXIF as a phone stores portrait shots) and over one of 640 x 480 JPEGs,
// the two alternating in one run. Each library starts with an empty preview cache, so previews
// made on first view count in the times. For each page: the time from the click (search, then
// "次のページ") to the frame in which every picture on screen has been decoded and drawn, and to
// every picture of the page drawn; after the three pages the web process's resident memory.
// The photo library is also paged with each card asking for its file itself, as cards did before
// they had previews (the page's picture addresses lose their "?preview"), so the figures stand
// before and after in one run. Prints the figures and the ratios of the photo library to the small
// one; asserts nothing.
//   xvfb-run -a -s "-screen 0 1280x900x24" node tests/e2e/bench/card_pictures.mjs [runs]

import os from "node:os";
import { By } from "selenium-webdriver";
import { programPid } from "../harness.mjs";
import { photoLibrary, startLibraryApp } from "../library-support.mjs";
import { memoryOf, webProcessesOf } from "./process_memory.mjs";

const runs = Number(process.argv[2] ?? 1);
const perPage = 10;
const pages = 3;

// The page's own clock from the click to the frame in which the pictures are drawn: `visible`
// when every picture that intersects the window is decoded, `whole` when all of the page's are
// (the grid is scrolled into view meanwhile, as a user reading the page would).
const timePage = `
  const [label, perPage, done] = arguments;
  const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === label);
  const grid = () => [...document.querySelectorAll(".asset-grid .asset-card img")];
  const before = new Set(grid());
  const start = performance.now();
  const decoded = (img) => img.complete && img.naturalWidth > 0;
  const onScreen = (img) => { const r = img.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight && r.width > 0; };
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  const result = {};
  button.click();
  (async () => {
    const deadline = start + 120000;
    for (;;) {
      const shown = grid();
      const fresh = shown.length === perPage && shown.every((img) => !before.has(img));
      if (fresh) {
        const visible = shown.filter(onScreen);
        if (result.visible === undefined && visible.length > 0 && visible.every(decoded)) {
          await Promise.all(visible.map((img) => img.decode().catch(() => {})));
          result.visible = (await frame()) - start;
          result.onScreen = visible.length;
        }
        if (result.visible !== undefined) {
          shown.find((img) => !decoded(img))?.scrollIntoView({ block: "center" });
          if (shown.every(decoded)) {
            await Promise.all(shown.map((img) => img.decode().catch(() => {})));
            result.whole = (await frame()) - start;
            scrollTo(0, 0);
            return done(result);
          }
        }
      }
      if (performance.now() > deadline) return done({ ...result, timedOut: true });
      await frame();
    }
  })();
`;

// Cards asking for their files themselves: every picture address given to an image, as an
// attribute or as its property, loses its query.
const originalsOnly = `
  const original = (value) => String(value).replace("?preview", "");
  const set = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    return set.call(this, name, this instanceof HTMLImageElement && name === "src" ? original(value) : value);
  };
  const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src");
  Object.defineProperty(HTMLImageElement.prototype, "src", {
    ...src,
    set(value) {
      src.set.call(this, original(value));
    },
  });
`;

async function oneRun(library, { originals = false } = {}) {
  const app = await startLibraryApp({ root: library.root });
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: 180000 });
    await driver.wait(async () => (await driver.findElements(By.css('form[role="search"]'))).length > 0, 20000);
    if (originals) await driver.executeScript(originalsOnly);
    const pageTimes = [];
    for (let page = 1; page <= pages; page++) {
      const times = await driver.executeAsyncScript(timePage, page === 1 ? "検索" : "次のページ", perPage);
      times.asked = await driver.executeScript(`return new URL(document.querySelector(".asset-grid .asset-card img").src).search || "(the file)";`);
      if (times.timedOut) throw new Error(`page ${page} did not show its pictures within 120 s`);
      pageTimes.push(times);
    }
    // Memory once the pages' pictures have settled: what the web process keeps for them.
    await driver.sleep(1000);
    const pid = programPid(app);
    const processes = pid === undefined ? [] : webProcessesOf(pid);
    const memory = processes.reduce((sum, webPid) => sum + memoryOf(webPid, "VmRSS"), 0);
    return { pageTimes, memory, processes: processes.length };
  } finally {
    await app.stop();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const load = () => os.loadavg().map((value) => value.toFixed(2)).join(" ");
const loadBefore = load();

const libraries = {
  photos: photoLibrary("photo12mp", 4000, 3000, perPage * pages),
  small: photoLibrary("vga", 640, 480, perPage * pages),
};
const results = { photos: [], originals: [], small: [] };
try {
  for (let i = 0; i < runs; i++) {
    const order = i % 2 === 0 ? ["small", "photos", "originals"] : ["originals", "photos", "small"];
    for (const side of order) {
      results[side].push(await oneRun(side === "small" ? libraries.small : libraries.photos, { originals: side === "originals" }));
    }
  }
} finally {
  for (const library of Object.values(libraries)) library.remove();
}

const mib = (bytes) => `${(bytes / (1024 * 1024)).toFixed(0)} MiB`;
const ms = (value) => `${value.toFixed(0)} ms`;
const figure = (side, pick) => median(results[side].map(pick));
console.log(`load average (1, 5, 15 min) before ${loadBefore}, after ${load()}; ${os.cpus().length} cores; ${runs} run(s) a side`);
const names = {
  photos: "12 MP JPEGs (4000 x 3000), cards showing previews",
  originals: "12 MP JPEGs (4000 x 3000), cards showing the files (as before the previews)",
  small: "640 x 480 JPEGs, cards showing previews",
};
for (const side of ["photos", "originals", "small"]) {
  const name = names[side];
  console.log(name);
  for (let page = 0; page < pages; page++) {
    console.log(
      `  page ${page + 1}: on-screen pictures drawn ${ms(figure(side, (r) => r.pageTimes[page].visible))}` +
        ` (${results[side][0].pageTimes[page].onScreen} on screen), all ten ${ms(figure(side, (r) => r.pageTimes[page].whole))}`,
    );
  }
  console.log(`  pictures asked for as: ${results[side][0].pageTimes[0].asked}`);
  console.log(`  web process resident memory after ${pages} pages ${mib(figure(side, (r) => r.memory))}` +
    ` (${results[side][0].processes} web process${results[side][0].processes === 1 ? "" : "es"})`);
}
for (const side of ["photos", "originals"]) {
  const ratio = (pick) => (figure(side, pick) / figure("small", pick)).toFixed(2);
  console.log(`ratios to the 640 x 480 pictures, ${side === "photos" ? "with previews" : "as before the previews"}:`);
  console.log(`  first page drawn ${ratio((r) => r.pageTimes[0].visible)}x (goal <= 1.5x), all ten ${ratio((r) => r.pageTimes[0].whole)}x`);
  console.log(`  page 2 drawn ${ratio((r) => r.pageTimes[1].visible)}x (goal <= 1.5x), all ten ${ratio((r) => r.pageTimes[1].whole)}x`);
  console.log(`  page 3 drawn ${ratio((r) => r.pageTimes[2].visible)}x, all ten ${ratio((r) => r.pageTimes[2].whole)}x`);
  console.log(`  web process memory after ${pages} pages ${ratio((r) => r.memory)}x (goal <= 1.25x)`);
}
