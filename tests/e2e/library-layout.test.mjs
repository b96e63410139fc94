// The library workspace's layout as WebKit draws it in the real window: asset cards show every
// picture whole (portrait, landscape and square clips, tall photos), paused and playing, with the
// video's controls inside the card; the side navigation keeps a name and a tooltip for every button
// when it shows icons only; and the header's and the brand view's buttons never break a word or
// run out of their box, at 1280, 1000, 800 and 560 px (560 px in a frame on top of the window, see
// openNarrowFrame), with the longest account name and with the orchestrator connected. Where the
// pictures are drawn is read from the screenshot itself: every fixture picture has a magenta frame.
// Screenshots land in tests/e2e/artifacts/library-layout-*.png. Run inside
// scripts/with-test-session.sh (the orchestrator token lives in the private keyring).

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { invoke, openNarrowFrame, reloadPage, screenshot } from "./harness.mjs";
import {
  changeAccountCatalog, chooseOption, FRAME_TAG, framedPictures, libraryRootStorageKey, prepareLibraryRoot, setFieldValue, startOrchestratedLibrary,
} from "./library-support.mjs";
import { button, needsTestSession, waitForText } from "./studio-support.mjs";

const ACCOUNT_KEY = "velmora:asset-manager:account";
const TOKEN = "e2e-layout-token";
// Longer than any other account name of the fixtures, so the header has the least room for it.
const LONG_ACCOUNT = { slug: "hoshizora", displayName: "星空ベーカリー 駅前本店", icon: "星" };

// The navigation items with the icons the frame shows for them.
const NAVIGATION = [
  ["素材ライブラリ", "◫"], ["ブランド素材", "▤"], ["テンプレート", "⌘"], ["店舗・人物", "◇"],
  ["投稿分析", "⌁"], ["マニュアル", "↥"], ["投稿カレンダー", "▦"], ["プロフィール", "◉"],
];

// The box of the picture WebKit drew inside `area` of a screenshot: the extent of the magenta
// frame's pixels (ImageMagick reads the PNG), in page coordinates.
function drawnPicture(file, area) {
  const left = Math.max(0, Math.round(area.left));
  const top = Math.max(0, Math.round(area.top));
  const width = Math.round(area.right) - left;
  const height = Math.round(area.bottom) - top;
  const rgb = execFileSync("convert", [file, "-crop", `${width}x${height}+${left}+${top}`, "+repage", "-depth", "8", "rgb:-"], {
    maxBuffer: 64 << 20,
  });
  let box;
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const i = (y * width + x) * 3;
      if (!(rgb[i] > 190 && rgb[i + 1] < 90 && rgb[i + 2] > 190)) continue;
      box ??= { left: x, right: x, top: y, bottom: y };
      box.left = Math.min(box.left, x);
      box.right = Math.max(box.right, x);
      box.top = Math.min(box.top, y);
      box.bottom = Math.max(box.bottom, y);
    }
  }
  return box && { left: left + box.left, right: left + box.right + 1, top: top + box.top, bottom: top + box.bottom + 1 };
}

// The picture of size w × h fitted whole into `box`, centred.
function fitted(box, [w, h]) {
  const scale = Math.min((box.right - box.left) / w, (box.bottom - box.top) / h);
  const x = (box.left + box.right - w * scale) / 2;
  const y = (box.top + box.bottom - h * scale) / 2;
  return { left: x, right: x + w * scale, top: y, bottom: y + h * scale };
}

// Where the words of the page's buttons (and the account select's name) sit: a text that breaks
// inside a word (two letters of one word on different lines; a word runs up to a space), a letter
// outside its own button, and buttons or header parts lying over one another.
const wordsAndBoxes = (driver, scope) =>
  driver.executeScript(
    `const scope = document.querySelector(arguments[0]);
     if (scope === null) return null;
     const visible = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
     const boxOf = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
     const found = { brokenWords: [], overflowing: [], overlapping: [], select: null, pastEdge: [] };
     const buttons = [...scope.querySelectorAll("button, summary")].filter(visible);
     for (const button of buttons) {
       const box = boxOf(button);
       const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
       for (let node = walker.nextNode(); node; node = walker.nextNode()) {
         // Text kept for assistive technology only is no text on screen.
         if (node.parentElement.getBoundingClientRect().width <= 1) continue;
         let previous;
         for (let i = 0; i < node.length; i += 1) {
           const code = node.data.charCodeAt(i);
           if (code >= 0xdc00 && code <= 0xdfff) continue;
           const range = document.createRange();
           range.setStart(node, i);
           range.setEnd(node, code >= 0xd800 && code <= 0xdbff ? i + 2 : i + 1);
           const rect = range.getBoundingClientRect();
           if (/\\s/.test(node.data[i])) { previous = undefined; continue; }
           if (rect.width === 0) continue;
           if (rect.left < box.left - 0.5 || rect.right > box.right + 0.5 || rect.top < box.top - 0.5 || rect.bottom > box.bottom + 0.5) {
             found.overflowing.push(button.textContent.trim());
           }
           if (previous !== undefined && rect.top >= previous.bottom - 1) found.brokenWords.push(node.data);
           previous = rect;
         }
       }
       if (box.right > innerWidth + 0.5) found.pastEdge.push(button.textContent.trim());
     }
     // The header's parts and the buttons side by side never lie over one another.
     const parts = [...scope.querySelectorAll(":scope > *, .app-header__actions > *, .app-header__actions > * > button")].filter(visible);
     for (let a = 0; a < parts.length; a += 1) {
       for (let b = a + 1; b < parts.length; b += 1) {
         if (parts[a].contains(parts[b]) || parts[b].contains(parts[a])) continue;
         const p = boxOf(parts[a]);
         const q = boxOf(parts[b]);
         if (Math.min(p.right, q.right) - Math.max(p.left, q.left) > 0.5 && Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top) > 0.5) {
           found.overlapping.push([parts[a].className, parts[b].className]);
         }
       }
     }
     const select = scope.querySelector("select");
     if (select !== null && visible(select)) {
       const style = getComputedStyle(select);
       const context = document.createElement("canvas").getContext("2d");
       context.font = style.font;
       const name = select.selectedOptions[0]?.textContent ?? "";
       found.select = {
         name,
         needed: context.measureText(name).width,
         room: select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
       };
     }
     return found;`,
    scope,
  );

describe("library layout in the real window", needsTestSession, () => {
  let library;
  let session;
  let driver;

  const reloadOn = (account) =>
    reloadPage(
      driver,
      `localStorage.clear();
       localStorage.setItem(arguments[0], arguments[1]);
       localStorage.setItem(arguments[2], arguments[3]);
       history.replaceState(null, "", location.pathname);`,
      libraryRootStorageKey,
      library.root,
      ACCOUNT_KEY,
      account,
    ).then(() => driver.wait(() => driver.executeScript("return !!document.querySelector('.app-shell');"), 15000, "the library frame did not open"));

  // The window's viewport made `width` px wide (the window has no frame of its own under Xvfb,
  // but the difference is measured rather than assumed).
  async function setWidth(width) {
    await driver.manage().window().setRect({ width, height: 880 });
    const inner = await driver.executeScript("return innerWidth;");
    if (inner !== width) await driver.manage().window().setRect({ width: width + (width - inner), height: 880 });
    await driver.wait(async () => (await driver.executeScript("return innerWidth;")) === width, 5000, `the viewport never became ${width} px`);
  }

  const openView = (label) => driver.findElement(By.xpath(`//button[contains(@class,'nav-item')][contains(.,'${label}')]`)).click();

  async function searchFramed() {
    await openView("素材ライブラリ");
    await waitForText(driver, "キーワードを入力して検索すると、共通素材をここに読み込みます。");
    await setFieldValue(driver, driver.findElement(By.css(".material-search input[type=search]")), FRAME_TAG);
    await chooseOption(driver, driver.findElement(By.css(".material-search select")), "all");
    await button(driver, "検索").click();
    await driver.wait(async () => (await driver.findElements(By.css(".asset-grid .asset-card"))).length === framedPictures.length, 15000, "the framed pictures were not found");
  }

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
    changeAccountCatalog(library.root, (catalog) => {
      catalog.accounts.push({ ...LONG_ACCOUNT, status: "active", accountType: "A", enabledAssetTypes: ["image", "video"] });
    });
    session = await startOrchestratedLibrary({ token: TOKEN });
    driver = session.app.driver;
  });
  after(async () => {
    await session?.stop();
    library?.remove();
  });

  test("asset cards show every picture whole, paused and playing, with the video's controls inside the card", async () => {
    const byLabel = new Map(framedPictures.map((picture) => [picture.label, picture]));
    for (const width of [1280, 1000]) {
      await setWidth(width);
      await reloadOn("norbia");
      await searchFramed();
      await driver.executeScript("document.querySelector('.asset-grid').scrollIntoView({ block: 'start' }); window.scrollBy(0, -12);");
      for (const state of ["paused", "playing"]) {
        if (state === "playing") {
          const started = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
            const videos = [...document.querySelectorAll(".asset-grid video")];
            Promise.all(videos.map((video) => { video.muted = true; video.loop = true; return video.play(); }))
              .then(() => done(null), (error) => done(String(error)));`);
          assert.equal(started, null, "the clips did not start");
          const playing = () => driver.executeScript(
            `return [...document.querySelectorAll(".asset-grid video")].map((video) => !video.paused && video.currentTime > 0.2);`);
          await driver.wait(async () => (await playing()).every(Boolean), 15000).catch(async () => assert.fail(`the clips did not play: ${JSON.stringify(await playing())}`));
        }
        const shown = await cards();
        const file = await screenshot(driver, `library-layout-cards-${width}-${state}`);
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
          const drawn = drawnPicture(file, preview);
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

  test("the side navigation keeps a name and a tooltip for every button at every width", async () => {
    for (const width of [1280, 1100, 1000, 800]) {
      await setWidth(width);
      await reloadOn("norbia");
      const items = await driver.executeScript(
        `return [...document.querySelectorAll(".side-navigation .nav-item")].map((button) => ({
           name: button.getAttribute("aria-label"), title: button.title,
           icon: button.querySelector(".nav-item__icon").textContent,
           iconHidden: button.querySelector(".nav-item__icon").getAttribute("aria-hidden"),
           labelShown: getComputedStyle(button.querySelector(".nav-item__text")).display !== "none" }));`,
      );
      assert.deepEqual(items.map(({ name, icon }) => [name, icon]), NAVIGATION, `at ${width} px`);
      for (const item of items) {
        assert.equal(item.title, item.name, `tooltip of ${item.name} at ${width} px`);
        assert.equal(item.iconHidden, "true");
        assert.equal(item.labelShown, width > 1100, `${item.name}'s label at ${width} px`);
      }
      // The names the engine gives assistive technology, as WebDriver reads them.
      for (const element of await driver.findElements(By.css(".side-navigation .nav-item"))) {
        const name = await element.getAccessibleName();
        assert.ok(NAVIGATION.some(([label]) => name === label), `accessible name "${name}" at ${width} px`);
      }
      const root = await driver.findElement(By.css(".root-button"));
      assert.equal(await root.getAttribute("title"), library.root, "the root button's tooltip is the root");
      assert.match(await root.getAccessibleName(), /フォルダを変更/);
      const account = await driver.findElement(By.css(".side-navigation__account"));
      assert.equal(await account.getAttribute("title"), "ノルビア食堂");
      if (width === 1000) await screenshot(driver, "library-layout-navigation-1000");
    }
  });

  test("the header's and the brand view's buttons never break a word or leave their box, at 1280, 1000, 800 and 560 px", async () => {
    const check = async (where) => {
      for (const scope of [".app-header", ".workspace-header"]) {
        const found = await wordsAndBoxes(driver, scope);
        assert.ok(found, `${where}: ${scope} is missing`);
        assert.deepEqual(found.brokenWords, [], `${where}: ${scope}: a word breaks inside`);
        assert.deepEqual(found.overflowing, [], `${where}: ${scope}: text outside its button`);
        assert.deepEqual(found.overlapping, [], `${where}: ${scope}: parts lie over one another`);
        assert.deepEqual(found.pastEdge, [], `${where}: ${scope}: past the right edge`);
        if (found.select) {
          assert.ok(found.select.needed <= found.select.room + 0.5, `${where}: the select cuts "${found.select.name}" (${JSON.stringify(found.select)})`);
        }
      }
      assert.ok(
        await driver.executeScript("return document.documentElement.scrollWidth <= innerWidth;"),
        `${where}: the page scrolls sideways`,
      );
    };
    const views = async (width, connected) => {
      const label = `${width}-${connected ? "connected" : "disconnected"}`;
      await waitForText(driver, connected ? "中央API 接続済み" : "中央API 接続");
      await openView("ブランド素材");
      await waitForText(driver, `BRAND ASSETS / ${LONG_ACCOUNT.slug}`);
      await screenshot(driver, `library-layout-brand-${label}`);
      await check(`brand view at ${label}`);
      await openView("素材ライブラリ");
      await waitForText(driver, "STOCK LIBRARY");
    };
    for (const connected of [false, true]) {
      assert.deepEqual(
        await invoke(driver, connected ? "central_api_connect" : "central_api_clear_credential", connected ? { token: TOKEN } : undefined),
        { ok: true, value: null },
      );
      for (const width of [1280, 1000, 800]) {
        await setWidth(width);
        await reloadOn(LONG_ACCOUNT.slug);
        await views(width, connected);
      }
      await setWidth(1000);
      await reloadOn(LONG_ACCOUNT.slug);
      await openNarrowFrame(driver, 560);
      try {
        await driver.wait(() => driver.executeScript("return !!document.querySelector('.app-shell');"), 15000, "the library frame did not open");
        await views(560, connected);
      } finally {
        await driver.switchTo().defaultContent();
      }
    }
    await setWidth(1000);
    await reloadOn(LONG_ACCOUNT.slug);
    await screenshot(driver, "library-layout-library-1000");
    assert.deepEqual(await invoke(driver, "central_api_clear_credential"), { ok: true, value: null });
  });
});
