// Browsing memory benchmark: the library workspace in the automation build, driven through WebDriver
// over a library of 3,000 photos (800 x 600 JPEGs) the way a user browses it for a long time, in
// cycles. Each cycle searches for a keyword ("写真 N": between 111 and 1,111 results), turns two or
// three pages, on five cycles of six opens a card's inspector and closes it, and on every fourth
// opens the template-editor window and closes it again: the mix of half an hour's browsing (195
// searches, 489 page turns, 163 inspectors, 48 editor windows). The web process's memory (resident
// and proportional set size from /proc, summed over the program's web processes) is read after the
// first three pages of cards, as the card pictures benchmark reads it, then every few cycles, each
// against that first figure, with the program's own resident memory beside it. The web process's
// anonymous memory (the pages of no file) is shown too: it is what WebKit's memory pressure handler
// weighs against its thresholds, with the part of it in glibc's malloc arenas, where what the
// windows' threads free stays unless whole pages come free. Prints the figures and the ratios;
// asserts nothing. The PSS of a run depends on the other WebKit processes running on the machine
// meanwhile (they share the libraries' pages): compare RSS between runs on a busy machine.
//
// The fourth argument is how many cycles apart the editor window opens (0: never), to tell what
// the closed windows leave from what the browsing itself does. After the last cycle the figures are
// read once more after half a minute's pause: what the web process gives back only with time (its
// memory-pressure polls, the script heap's collections) falls there, what something holds stays.
//
// The fifth argument is the seconds a cycle takes at the least (0, the default: as fast as the
// program answers, about 2 s, a user's half hour in six minutes). A user looks at what each step
// shows before the next: 9.2 s is the pace of the half hour above (195 searches in 30 minutes), so
// 390 cycles at 9.2 are an hour of it. The wait is spread over the cycle's steps, each step starting
// no sooner than its share of the cycle. The web process's processor time over the cycles is printed
// too: at a user's pace most of a cycle is waiting, so what the process works then is the page's.
//   xvfb-run -a -s "-screen 0 1280x900x24" node tests/e2e/bench/browsing_memory.mjs [cycles] [every] [assets] [editorEvery] [pace]

import os from "node:os";
import { By, until } from "selenium-webdriver";
import { programPid } from "../harness.mjs";
import { manyPhotoLibrary, setFieldValue, startLibraryApp } from "../library-support.mjs";
import { openKurobeEditorWindow, writeKurobeBlueprint } from "../template-window-support.mjs";
import { mallocArenasOf, memoryOf, processorSecondsOf, rollupOf, webProcessesOf } from "./process_memory.mjs";

const cycles = Number(process.argv[2] ?? 200);
const every = Number(process.argv[3] ?? 20);
const assets = Number(process.argv[4] ?? 3000);
const editorEvery = Number(process.argv[5] ?? 4);
const pace = Number(process.argv[6] ?? 0);

// Clicks the button `label` and waits until the results show page `expected` with every card's
// picture settled (drawn, or its empty card shown) and drawn in a frame; a button that cannot be
// clicked (the last page) answers at once.
const showPage = `
  const [label, expected, done] = arguments;
  const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === label);
  if (!button || button.disabled) return done({ cards: 0 });
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  button.click();
  (async () => {
    const deadline = performance.now() + 60000;
    for (;;) {
      await frame();
      const pager = document.querySelector(".material-search__pagination span")?.textContent ?? "";
      const pictures = [...document.querySelectorAll(".asset-grid .asset-card img")];
      const cards = document.querySelectorAll(".asset-grid .asset-card").length;
      if (pager.startsWith(expected + " /") && cards > 0 && pictures.every((img) => img.complete)) {
        await Promise.all(pictures.map((img) => img.decode().catch(() => {})));
        await frame();
        return done({ cards });
      }
      if (performance.now() > deadline) return done({ timedOut: pager });
    }
  })();
`;

// Opens the inspector of the page's card `index`, waits for its picture, then closes it.
const inspectCard = `
  const [index, done] = arguments;
  const triggers = document.querySelectorAll(".asset-grid .asset-card .asset-card__detail-trigger");
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const until = async (ready) => {
    const deadline = performance.now() + 30000;
    while (!ready()) {
      if (performance.now() > deadline) return false;
      await frame();
    }
    return true;
  };
  triggers[index % triggers.length].click();
  (async () => {
    const opened = await until(() => {
      const detail = document.querySelector(".asset-detail");
      const img = detail?.querySelector(".asset-detail__picture img");
      return detail && (!img || img.complete);
    });
    if (!opened) return done("the inspector did not open");
    await new Promise((resolve) => setTimeout(resolve, 300));
    document.querySelector('button[aria-label="詳細を閉じる"]').click();
    done((await until(() => !document.querySelector(".asset-detail"))) ? null : "the inspector did not close");
  })();
`;

async function page(driver, label, expected) {
  const shown = await driver.executeAsyncScript(showPage, label, expected);
  if (shown.timedOut !== undefined) throw new Error(`page ${expected} after "${label}" never settled (pager "${shown.timedOut}")`);
  return shown.cards;
}

async function search(driver, keyword) {
  await setFieldValue(driver, driver.findElement(By.css(".material-search input[type=search]")), keyword);
  return page(driver, "検索", 1);
}

async function editorWindow(driver) {
  const { mainWindow } = await openKurobeEditorWindow(driver);
  await driver.wait(until.elementLocated(By.css(".blueprint-editor")), 60000, "the editor never showed its content");
  await driver.close();
  await driver.switchTo().window(mainWindow);
  await driver.wait(async () => (await driver.getAllWindowHandles()).length === 1, 30000, "the editor window did not close");
  await driver.findElement(By.xpath("//button[contains(@class,'nav-item')][contains(.,'素材ライブラリ')]")).click();
  await driver.wait(until.elementLocated(By.css(".material-search input[type=search]")), 30000, "the library view did not come back");
}

const MiB = 1024 * 1024;
const load = () => os.loadavg().map((value) => value.toFixed(2)).join(" ");
const loadBefore = load();

const made = Date.now();
const library = manyPhotoLibrary("browse", 800, 600, assets);
writeKurobeBlueprint(library.root);
console.log(`library of ${assets} photos made in ${((Date.now() - made) / 1000).toFixed(0)} s`);

const counts = { searches: 0, pageTurns: 0, inspectors: 0, editorWindows: 0 };
const app = await startLibraryApp({ root: library.root });
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 120000 });
  await driver.wait(until.elementLocated(By.css(".material-search input[type=search]")), 30000);
  const pid = programPid(app);
  const measure = async (pause = 1000) => {
    // What stays once the page has settled, as a user's pause between two looks.
    await driver.sleep(pause);
    const web = webProcessesOf(pid);
    return {
      rss: web.reduce((sum, each) => sum + memoryOf(each, "VmRSS"), 0),
      pss: web.reduce((sum, each) => sum + rollupOf(each, "Pss"), 0),
      anonymous: web.reduce((sum, each) => sum + rollupOf(each, "Anonymous"), 0),
      arenas: web.reduce((sum, each) => sum + mallocArenasOf(each), 0),
      program: memoryOf(pid, "VmRSS"),
      processor: web.reduce((sum, each) => sum + processorSecondsOf(each), 0),
      at: Date.now(),
      processes: web.length,
    };
  };

  // The first three pages, as the card pictures benchmark shows them: its figure is the baseline.
  await search(driver, "");
  await page(driver, "次のページ", 2);
  await page(driver, "次のページ", 3);
  const first = await measure();
  const started = Date.now();
  const row = (label, figures) =>
    `${label.padEnd(22)} web RSS ${(figures.rss / MiB).toFixed(0).padStart(5)} MiB (${(figures.rss / first.rss).toFixed(2)}x)` +
    `  PSS ${(figures.pss / MiB).toFixed(0).padStart(5)} MiB (${(figures.pss / first.pss).toFixed(2)}x)` +
    `  anonymous ${(figures.anonymous / MiB).toFixed(0).padStart(5)} MiB (arenas ${(figures.arenas / MiB).toFixed(0).padStart(4)})` +
    `  program RSS ${(figures.program / MiB).toFixed(0).padStart(4)} MiB  (${figures.processes} web process${figures.processes === 1 ? "" : "es"})`;
  console.log(row("after three pages", first));

  const samples = [];
  for (let cycle = 1; cycle <= cycles; cycle++) {
    const turns = cycle % 2 === 0 ? 2 : 3;
    const inspects = cycle % 6 !== 0;
    const edits = editorEvery > 0 && cycle % editorEvery === 0;
    // The user's pace: step `step` of the cycle's `steps` starts no sooner than its share of `pace`.
    const steps = 1 + turns + (inspects ? 1 : 0) + (edits ? 1 : 0);
    const cycleStart = Date.now();
    let step = 0;
    const dwell = async () => {
      const due = cycleStart + (pace * 1000 * step++) / steps;
      if (due > Date.now()) await driver.sleep(due - Date.now());
    };
    await dwell();
    await search(driver, `写真 ${1 + ((cycle * 7) % 29)}`);
    counts.searches++;
    for (let turn = 0; turn < turns; turn++) {
      await dwell();
      if ((await page(driver, "次のページ", turn + 2)) === 0) break;
      counts.pageTurns++;
    }
    if (inspects) {
      await dwell();
      const failed = await driver.executeAsyncScript(inspectCard, cycle);
      if (failed) throw new Error(failed);
      counts.inspectors++;
    }
    if (edits) {
      await dwell();
      await editorWindow(driver);
      counts.editorWindows++;
    }
    await dwell();
    if (cycle % every === 0 || cycle === cycles) {
      const figures = await measure();
      samples.push(figures);
      const minutes = ((Date.now() - started) / 60000).toFixed(1);
      console.log(row(`cycle ${cycle} (${minutes} min)`, figures));
    }
  }
  const last = samples.at(-1);
  const rested = await measure(30000);
  console.log(row("after a 30 s pause", rested));
  const peak = samples.reduce((high, figures) => (figures.rss > high.rss ? figures : high), first);
  const minutes = (Date.now() - started) / 60000;
  console.log(`load average (1, 5, 15 min) before ${loadBefore}, after ${load()}; ${os.cpus().length} cores`);
  console.log(
    `${cycles} cycles in ${minutes.toFixed(1)} min${pace > 0 ? ` (at least ${pace} s each)` : ""}:` +
      ` ${counts.searches} searches, ${counts.pageTurns} page turns,` +
      ` ${counts.inspectors} inspectors, ${counts.editorWindows} editor windows`,
  );
  console.log(`web process after three pages  RSS ${(first.rss / MiB).toFixed(0)} MiB, PSS ${(first.pss / MiB).toFixed(0)} MiB`);
  console.log(`web process at the end         RSS ${(last.rss / MiB).toFixed(0)} MiB, PSS ${(last.pss / MiB).toFixed(0)} MiB`);
  console.log(`  ratio to three pages: RSS ${(last.rss / first.rss).toFixed(2)}x, PSS ${(last.pss / first.pss).toFixed(2)}x (goal <= 1.5x)`);
  console.log(`  after a 30 s pause: RSS ${(rested.rss / first.rss).toFixed(2)}x, PSS ${(rested.pss / first.pss).toFixed(2)}x`);
  console.log(`  highest sample RSS ${(peak.rss / MiB).toFixed(0)} MiB (${(peak.rss / first.rss).toFixed(2)}x)`);
  const busy = last.processor - first.processor;
  const seconds = (last.at - first.at) / 1000;
  console.log(`web process's processor time over the cycles: ${busy.toFixed(0)} s, ${(busy / seconds).toFixed(2)} cores on average`);
  console.log(`program's resident memory: after three pages ${(first.program / MiB).toFixed(0)} MiB, at the end ${(last.program / MiB).toFixed(0)} MiB`);
} finally {
  await app.stop();
  library.remove();
}
