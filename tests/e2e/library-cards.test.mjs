// Asset cards in the real window show every picture whole: 9:16 clips (one stored landscape with
// a rotation, as phones write them), 16:9 and 1:1 clips and tall photos (one turned by its EXIF
// orientation), paused and playing, with the video element (and so its controls) filling the card's
// picture box, at 1280 and 1000 px. Where the pictures are drawn is read from the screenshot
// itself: every such fixture picture has a magenta frame. Screenshots land in
// tests/e2e/artifacts/library-layout-cards-*.png. Run inside scripts/with-test-session.sh.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { screenshot } from "./harness.mjs";
import {
  drawnPicture, fitted, framedPictures, pixelsOf, prepareLibraryRoot, reopenLibrary, searchFramed, setViewportWidth, startLibraryApp,
} from "./library-support.mjs";
import { needsTestSession } from "./studio-support.mjs";

describe("asset cards in the real window", needsTestSession, () => {
  let library;
  let app;
  let driver;


  // Every framed card's preview box and its picture element, once every picture has its size.
  const cards = () =>
    driver.wait(
      () =>
        driver.executeScript(
          `const cards = [...document.querySelectorAll(".asset-grid .asset-card")].map((card) => {
             const preview = card.querySelector(".asset-card__preview");
             const media = preview.querySelector("video, img");
             const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
             const ready = media.tagName === "VIDEO" ? media.readyState >= 2 && media.videoWidth > 0 : media.complete && media.naturalWidth > 0;
             return { label: card.querySelector(".asset-card__detail-trigger strong").textContent, tag: media.tagName, ready,
                      controls: media.controls, preview: box(preview), media: box(media), card: box(card) };
           });
           return cards.every((c) => c.ready) ? cards : false;`,
        ),
      20000,
      "the framed pictures did not load",
    );

  before(async () => {
    library = prepareLibraryRoot();
    app = await startLibraryApp();
    driver = app.driver;
  });
  after(async () => {
    await app?.stop();
    library?.remove();
  });

  test("asset cards show every picture whole, paused and playing, with the video's controls inside the card", async () => {
    const byLabel = new Map(framedPictures.map((picture) => [picture.label, picture]));
    await reopenLibrary(driver, library.root, "norbia");
    await searchFramed(driver);
    for (const width of [1280, 1000]) {
      await setViewportWidth(driver, width);
      await driver.executeScript(`document.querySelector(".asset-grid").scrollIntoView({ block: "start" }); window.scrollBy(0, -12);`);
      // At the first width the clips start paused and then play; at the next they play on, then
      // pause (a seek back to the start of such short clips can leave GStreamer stalled).
      for (const state of width === 1280 ? ["paused", "playing"] : ["playing", "paused"]) {
        if (state === "paused") {
          await driver.executeScript(`for (const video of document.querySelectorAll(".asset-grid video")) video.pause();`);
        } else {
          // Muted, the page may start them without a gesture; a refusal is kept to be told.
          await driver.executeScript(`window.__playRefusals = [];
            for (const video of document.querySelectorAll(".asset-grid video")) {
              video.muted = true;
              video.loop = true;
              video.play().catch((error) => window.__playRefusals.push(String(error)));
            }`);
          // A clip that GStreamer left stalled is asked to play again at each look, and one whose
          // time has not moved for ten looks (about two seconds) is loaded afresh, which gives it a
          // new pipeline.
          const playing = () => driver.executeScript(
            `const videos = [...document.querySelectorAll(".asset-grid video")];
            const still = (window.__stillLooks ??= new Map());
            for (const video of videos) {
              const seen = still.get(video) ?? { time: -1, looks: 0 };
              seen.looks = video.currentTime === seen.time ? seen.looks + 1 : 0;
              seen.time = video.currentTime;
              if (seen.looks >= 10) {
                seen.looks = 0;
                video.load();
              }
              still.set(video, seen);
              if (video.paused) video.play().catch(() => {});
            }
            return { playing: videos.map((video) => !video.paused && video.currentTime > 0.2), refusals: window.__playRefusals };`);
          await driver.wait(async () => (await playing()).playing.every(Boolean), 30000).catch(async () => assert.fail(`the clips did not play: ${JSON.stringify(await playing())}`));
        }
        const shown = await cards();
        const shot = pixelsOf(await screenshot(driver, `library-layout-cards-${width}-${state}`));
        for (const card of shown) {
          const picture = byLabel.get(card.label);
          const where = `${card.label} at ${width} px, ${state}`;
          assert.ok(picture, where);
          const { preview, media } = card;
          assert.ok(media.left >= preview.left - 0.5 && media.right <= preview.right + 0.5, `${where}: element sideways out of its box`);
          assert.ok(media.top >= preview.top - 0.5 && media.bottom <= preview.bottom + 0.5, `${where}: element ${media.top - preview.top} px down in its box`);
          if (card.tag === "VIDEO") {
            // The element is the whole box, so its controls span the card's picture.
            assert.equal(card.controls, true, where);
            assert.ok(Math.abs(media.bottom - preview.bottom) < 1 && Math.abs(media.right - media.left - (preview.right - preview.left)) < 1, `${where}: ${JSON.stringify(card)}`);
          }
          const want = fitted(preview, picture.shown);
          const drawn = drawnPicture(shot, preview);
          assert.ok(drawn, `${where}: no picture drawn`);
          // The controls may lie over a clip's lower edge; the other three edges are the fitted ones.
          const edges = card.tag === "VIDEO" ? ["left", "right", "top"] : ["left", "right", "top", "bottom"];
          for (const edge of edges) {
            assert.ok(Math.abs(drawn[edge] - want[edge]) <= 3, `${where}: ${edge} edge drawn at ${drawn[edge]}, fitted at ${want[edge].toFixed(1)} (${JSON.stringify({ drawn, want })})`);
          }
        }
      }
    }
  });
});
