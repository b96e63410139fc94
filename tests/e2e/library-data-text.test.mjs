// Account names from the library's catalog in the real window: a name ending in U+202E stays
// inside its isolate, so the brand view's own sentence after it is drawn after it and in its own
// order (read from the DOM with Range.getClientRects); an account name of 2^20 characters with an
// override near its start is drawn cut at 200 code points in the selector and the navigation, and
// the views answer within a second. Screenshots land in tests/e2e/artifacts/library-data-text-*.png.
// Run inside scripts/with-test-session.sh.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { screenshot } from "./harness.mjs";
import { changeAccountCatalog, prepareLibraryRoot, reopenLibrary, startLibraryApp } from "./library-support.mjs";
import { needsTestSession, pageRoundTrip, waitForText } from "./studio-support.mjs";

const OVERRIDDEN_NAME = "ノルビア食堂\u202e";
const HUGE_NAME = `K\u202e${"黒".repeat(2 ** 20 - 2)}`;
const SENTENCE = "のアップロード素材（独自素材）です。";
const ANSWER_MS = 1000;
const navButton = (label) => `.side-navigation .nav-item[aria-label="${label}"]`;

describe("account names from the catalog", needsTestSession, () => {
  let library;
  let app;
  let driver;

  before(async () => {
    library = prepareLibraryRoot();
    changeAccountCatalog(library.root, (catalog) => {
      for (const account of catalog.accounts) {
        if (account.slug === "norbia") account.displayName = OVERRIDDEN_NAME;
        if (account.slug === "kurobe") account.displayName = HUGE_NAME;
      }
    });
    app = await startLibraryApp();
    driver = app.driver;
  });
  after(async () => {
    await app?.stop();
    library?.remove();
  });

  test("a name ending in an override leaves the brand view's sentence after it, in its order", async () => {
    await reopenLibrary(driver, library.root, "norbia");
    await pageRoundTrip(driver, navButton("ブランド素材"), ".workspace-header__description bdi");
    await waitForText(driver, SENTENCE);
    const drawn = await driver.executeScript(
      `const [sentence] = arguments;
       const description = document.querySelector(".workspace-header__description");
       const name = description.querySelector("bdi");
       const text = [...description.childNodes].find((node) => node.nodeType === Node.TEXT_NODE && node.data.includes(sentence));
       const at = text.data.indexOf(sentence);
       const boxes = [...sentence].map((_, i) => {
         const range = document.createRange();
         range.setStart(text, at + i);
         range.setEnd(text, at + i + 1);
         const box = range.getClientRects()[0];
         return { left: box.left, right: box.right, top: box.top };
       });
       const nameBox = [...name.getClientRects()].at(-1);
       return {
         isolate: getComputedStyle(name).unicodeBidi,
         name: name.textContent,
         sentenceOutside: !name.contains(text),
         nameRight: nameBox.right,
         nameTop: nameBox.top,
         boxes,
       };`,
      SENTENCE,
    );
    assert.deepEqual([drawn.isolate, drawn.name, drawn.sentenceOutside], ["isolate", OVERRIDDEN_NAME, true]);
    // The first character follows the name on its line; each next one follows the one before
    // (on the same line, further right, though punctuation may tuck a pixel under the one before;
    // or on a later line, should the sentence wrap).
    const [first, ...rest] = drawn.boxes;
    assert.ok(first.top === drawn.nameTop && first.left >= drawn.nameRight - 0.5, `the sentence starts before the name: ${JSON.stringify(drawn)}`);
    rest.reduce((before, box, index) => {
      assert.ok(box.top > before.top || (box.top === before.top && box.left > before.left), `character ${index + 1} of the sentence is drawn out of order: ${JSON.stringify(drawn.boxes)}`);
      return box;
    }, first);
    await screenshot(driver, "library-data-text-brand");
  });

  test("an account name of 2^20 characters with an override is drawn cut and the views answer within a second", async (t) => {
    await reopenLibrary(driver, library.root, "kurobe");
    const shown = `${[...HUGE_NAME.slice(0, 400)].slice(0, 199).join("")}…`;
    const views = [
      ["ブランド素材", ".workspace-header__description bdi"],
      ["素材ライブラリ", ".material-search"],
      ["テンプレート", ".template-view"],
      ["プロフィール", ".workspace-header__description"],
      ["ブランド素材", ".workspace-header__description bdi"],
    ];
    for (const [label, ready] of views) {
      const ms = await pageRoundTrip(driver, navButton(label), ready);
      t.diagnostic(`${label}: ${Math.round(ms)} ms`);
      assert.ok(ms < ANSWER_MS, `${label} answered after ${Math.round(ms)} ms`);
    }
    const drawn = await driver.executeScript(`return {
      selector: document.querySelector(".account-selector__shown").textContent,
      option: document.querySelector(".account-selector select").selectedOptions[0].textContent,
      navigation: document.querySelector(".side-navigation__account strong").textContent,
      description: document.querySelector(".workspace-header__description bdi").textContent,
    };`);
    assert.deepEqual(drawn, { selector: shown, option: shown, navigation: shown, description: shown });
    await screenshot(driver, "library-data-text-huge-name");
  });
});
