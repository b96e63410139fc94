// A phone's portrait clip (stored landscape, its track header's matrix turning it by 90°, made here
// by ffmpeg and exiftool) shows an upright first picture on its card and in the inspector before it
// plays: its poster still, which the program makes once with ffmpeg under the record's checksum.
// What WebKit drew is compared, pixel by pixel, with ffmpeg's own first frame turned as shown and
// with the same frame unturned (what WebKit draws of such a clip before it plays), at 760, 1000,
// 1280 and 1920 px. Screenshots land in tests/e2e/artifacts/card-posters-*.png.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { screenshot, startXvfb } from "./harness.mjs";
import {
  fitted, framedPictures, pixelsOf, prepareLibraryRoot, reopenLibrary, searchFramed, setViewportWidth, startLibraryApp,
} from "./library-support.mjs";
import { needsTestSession } from "./studio-support.mjs";

const phone = framedPictures.find((picture) => picture.id === "vid-phone-portrait");

// ffmpeg's first frame of the clip scaled to `width` x `height`: turned as shown, or as stored.
function firstFrame(file, width, height, turned) {
  return execFileSync("ffmpeg", ["-v", "error", ...(turned ? [] : ["-noautorotate"]), "-i", file, "-frames:v", "1",
    "-vf", `scale=${width}:${height}`, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], { maxBuffer: 16 << 20 });
}

// The mean difference of a channel between the screenshot inside `box` and `frame`, over the box's
// upper part: the video's play button lies over its middle and its controls over its lower edge.
function difference(shot, box, frame, width, height) {
  let sum = 0;
  let count = 0;
  for (let y = 0; y < Math.floor(height * 0.28); y++) {
    for (let x = 0; x < width; x++) {
      for (let c = 0; c < 3; c++) {
        sum += Math.abs(shot.rgb[((box.top + y) * shot.width + box.left + x) * 3 + c] - frame[(y * width + x) * 3 + c]);
        count++;
      }
    }
  }
  return sum / count;
}

describe("video cards before they play", needsTestSession, () => {
  let xvfb;
  let library;
  let app;
  let driver;
  let clip;

  before(async () => {
    xvfb = await startXvfb("1920x1080x24");
    library = prepareLibraryRoot();
    clip = path.join(library.root, "public", phone.file);
    app = await startLibraryApp({ env: { DISPLAY: xvfb.display } });
    driver = app.driver;
    await reopenLibrary(driver, library.root, "norbia");
    await searchFramed(driver);
  });
  after(async () => {
    await app?.stop();
    library?.remove();
    xvfb?.process.kill();
  });

  // Until what is drawn in the phone clip's box of `area` (".asset-card" or ".asset-detail__picture")
  // is its upright first picture: the differences from the turned and the unturned frame.
  async function drawnUpright(area, name) {
    let last;
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline) {
      const where = await driver.executeScript(
        `const [area, label] = arguments;
         const holder = area === ".asset-card"
           ? [...document.querySelectorAll(".asset-grid .asset-card")].find((card) => card.querySelector(".asset-card__detail-trigger strong").textContent === label)
           : document.querySelector(area);
         holder.scrollIntoView({ block: "center" });
         const video = holder.querySelector("video");
         const r = holder.querySelector(".asset-card__preview").getBoundingClientRect();
         return { box: { left: r.left, right: r.right, top: r.top, bottom: r.bottom }, paused: video.paused, time: video.currentTime,
                  poster: new URL(video.poster, location.href).search };`,
        area,
        phone.label,
      );
      assert.ok(where.paused && where.time === 0, `the clip has not played: ${JSON.stringify(where)}`);
      assert.match(where.poster, /^\?poster=[0-9a-f]{64}$/);
      const fit = fitted(where.box, phone.shown);
      const box = { left: Math.ceil(fit.left), top: Math.ceil(fit.top) };
      const width = Math.floor(fit.right) - box.left;
      const height = Math.floor(fit.bottom) - box.top;
      const shot = pixelsOf(await screenshot(driver, name));
      const upright = difference(shot, box, firstFrame(clip, width, height, true), width, height);
      const unturned = difference(shot, box, firstFrame(clip, width, height, false), width, height);
      last = { upright, unturned, width, height };
      if (upright < 20 && upright * 3 < unturned) return last;
      await driver.sleep(300);
    }
    assert.fail(`the clip's first picture was not drawn upright: ${JSON.stringify(last)}`);
  }

  test("a phone's portrait clip shows its upright first picture on its card and in the inspector before it plays", async () => {
    for (const width of [760, 1000, 1280, 1920]) {
      await setViewportWidth(driver, width, 900);
      const card = await drawnUpright(".asset-card", `card-posters-${width}`);
      console.log(`${width} px: the card's picture (${card.width} x ${card.height}) differs from the upright first frame by` +
        ` ${card.upright.toFixed(1)}, from the unturned one by ${card.unturned.toFixed(1)} (mean per channel)`);
    }
    await driver.findElement(By.css(`button[aria-label="\u2068${phone.label}\u2069の詳細を開く"]`)).click();
    const inspector = await drawnUpright(".asset-detail__picture", "card-posters-inspector");
    console.log(`inspector: differs from the upright first frame by ${inspector.upright.toFixed(1)}, from the unturned one by` +
      ` ${inspector.unturned.toFixed(1)}`);
    // Made once for the clip, under its checksum, beside the card previews.
    const posters = readdirSync(path.join(app.env.XDG_CACHE_HOME, "tolmira-studio", "previews")).filter((name) => name.includes("-poster-"));
    const checksum = library.records.find((record) => record.id === phone.id).checksum.value;
    assert.ok(posters.includes(`${checksum}-poster-480.jpg`), posters.join(", "));
  });
});
