// Asset cards show photos as their small previews: at most 480 px on the longer side, turned as
// the photo's EXIF orientation shows it, made on first view into the user's cache directory; the
// inspector shows the same picture. The photos are made here by ffmpeg and exiftool.

import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { screenshot } from "./harness.mjs";
import { photoLibrary, startLibraryApp } from "./library-support.mjs";
import { waitForText } from "./studio-support.mjs";

describe("card pictures", () => {
  let library;
  let app;
  let driver;

  before(async () => {
    // Two landscape photos and one stored turned (orientation 6), as a phone stores a portrait shot.
    library = photoLibrary("photo", 2400, 1800, 3);
    app = await startLibraryApp({ root: library.root });
    driver = app.driver;
  });
  after(async () => {
    await app?.stop();
    library?.remove();
  });

  // Each card picture's address and decoded size, once all have loaded.
  const pictures = (selector) =>
    driver.wait(
      () =>
        driver.executeScript(
          `const images = [...document.querySelectorAll(arguments[0])];
           if (images.length === 0 || !images.every((img) => img.complete && img.naturalWidth > 0)) return null;
           return images.map((img) => ({ src: new URL(img.src).search, width: img.naturalWidth, height: img.naturalHeight }));`,
          selector,
        ),
      30000,
      `the pictures of ${selector} never loaded`,
    );

  test("show each photo as its small preview, turned as shown, made once into the user's cache", async () => {
    await waitForText(driver, "キーワードを入力して検索すると、共通素材をここに読み込みます。", 30000);
    await driver.executeScript(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "検索").click();`);
    await waitForText(driver, "1–3件目を表示中");
    assert.deepEqual(await pictures(".asset-grid .asset-card img"), [
      { src: "?preview", width: 480, height: 360 },
      { src: "?preview", width: 480, height: 360 },
      { src: "?preview", width: 360, height: 480 },
    ]);
    const cache = path.join(app.env.XDG_CACHE_HOME, "tolmira-studio", "previews");
    const made = readdirSync(cache);
    assert.equal(made.length, 3, `previews made: ${made.join(", ")}`);
    assert.ok(made.every((name) => /^[0-9a-f]{64}-480\.jpg$/.test(name)), made.join(", "));
    await screenshot(driver, "card-previews-grid");

    await driver.findElement(By.css('button[aria-label="\u2068写真 3\u2069の詳細を開く"]')).click();
    assert.deepEqual(await pictures(".asset-detail__picture img"), [{ src: "?preview", width: 360, height: 480 }]);
    assert.equal(readdirSync(cache).length, 3, "the inspector's picture is the card's preview, not a new one");
    await screenshot(driver, "card-previews-inspector");
  });
});
