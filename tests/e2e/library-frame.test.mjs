// The library workspace's frame in the real window at every width: the side navigation keeps a
// name and a tooltip for every button when it shows icons only (1100 px and less), and the
// header's and the brand view's buttons never break a word or run out of their box, at 1280, 1000,
// 800 and 560 px (560 px in a frame on top of the window, see openNarrowFrame), with the longest
// account name and with the orchestrator connected and not; at 760, 1000, 1280 and 1920 px every
// control of the frame can be reached (the root button too, which 760 px moves into the horizontal
// navigation), and a control shrunk to a symbol keeps its words as its tooltip and its name.
// Screenshots land in tests/e2e/artifacts/library-layout-*.png. Run inside scripts/with-test-session.sh (the
// orchestrator token lives in the private keyring).

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { invoke, openNarrowFrame, pushAnswers, screenshot, takeLog } from "./harness.mjs";
import { changeAccountCatalog, prepareLibraryRoot, reopenLibrary, setViewportWidth, startOrchestratedLibrary } from "./library-support.mjs";
import { needsTestSession, waitForText } from "./studio-support.mjs";

const TOKEN = "e2e-layout-token";
// Longer than any other account name of the fixtures, so the header has the least room for it.
const LONG_ACCOUNT = { slug: "hoshizora", displayName: "星空ベーカリー 駅前本店", icon: "星" };
// A name longer than the header has room for at 800 px.
const ENDLESS_ACCOUNT = { slug: "nagai", displayName: "とても長い店舗名のアカウント 駅前本店 テイクアウト専門 二号館", icon: "長" };

// The navigation items with the icons the frame shows for them.
const NAVIGATION = [
  ["素材ライブラリ", "◫"], ["ブランド素材", "▤"], ["テンプレート", "⌘"], ["店舗・人物", "◇"],
  ["投稿分析", "⌁"], ["マニュアル", "↥"], ["投稿カレンダー", "▦"], ["プロフィール", "◉"],
];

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
     // The account select's own text is hidden; the name it shows is drawn over it, whole or
     // ending in an ellipsis that the engine places between two characters.
     const select = scope.querySelector(".account-selector select");
     if (select !== null && visible(select)) {
       const shown = select.parentElement.querySelector(".account-selector__shown");
       const style = shown === null ? null : getComputedStyle(shown);
       const inner = shown === null ? null : boxOf(shown);
       if (shown !== null) {
         inner.left += parseFloat(style.paddingLeft);
         inner.right -= parseFloat(style.paddingRight);
       }
       const selectStyle = getComputedStyle(select);
       const room = boxOf(select);
       room.left += parseFloat(selectStyle.paddingLeft) - 1;
       room.right -= parseFloat(selectStyle.paddingRight);
       found.select = {
         name: select.selectedOptions[0]?.textContent ?? "",
         shown: shown?.textContent ?? null,
         selectTextColor: selectStyle.color,
         whole: shown !== null && shown.scrollWidth <= shown.clientWidth,
         ellipsis: style !== null && style.textOverflow === "ellipsis" && style.overflowX === "hidden" && style.whiteSpace === "nowrap",
         inside: inner !== null && inner.left >= room.left - 0.5 && inner.right <= room.right + 0.5 && inner.top >= room.top - 0.5 && inner.bottom <= room.bottom + 0.5,
         box: inner,
         room,
       };
     }
     return found;`,
    scope,
  );

// The selected name as the account select shows it: the select's own text unseen, the shown copy
// the same name, inside the select's text room (left of its arrow), whole (when `whole` asks for
// it) or cut with an ellipsis.
function assertShownName(select, where, { whole }) {
  const detail = JSON.stringify(select);
  assert.equal(select.selectTextColor, "rgba(0, 0, 0, 0)", `${where}: the select draws its own text too (${detail})`);
  assert.equal(select.shown, select.name, `${where}: the shown name is not the selected one`);
  assert.ok(select.inside, `${where}: the shown name leaves the select (${detail})`);
  if (whole) assert.ok(select.whole, `${where}: "${select.name}" is cut (${detail})`);
  else assert.ok(select.whole || select.ellipsis, `${where}: "${select.name}" is cut without an ellipsis (${detail})`);
  return select.whole;
}

describe("the library frame at every width", needsTestSession, () => {
  let library;
  let session;
  let driver;

  // The library frame at 560 px, in a frame over the 1000 px window, while `body` runs.
  const inNarrowFrame = async (body) => {
    await setViewportWidth(driver, 1000);
    await openNarrowFrame(driver, 560);
    try {
      await driver.wait(() => driver.executeScript("return !!document.querySelector('.app-shell');"), 15000, "the library frame did not open");
      await body();
    } finally {
      await driver.switchTo().defaultContent();
    }
  };
  const openView = (label) => driver.findElement(By.xpath(`//button[contains(@class,'nav-item')][contains(.,'${label}')]`)).click();

  before(async () => {
    library = prepareLibraryRoot();
    changeAccountCatalog(library.root, (catalog) => {
      for (const account of [LONG_ACCOUNT, ENDLESS_ACCOUNT]) {
        catalog.accounts.push({ ...account, status: "active", accountType: "A", enabledAssetTypes: ["image", "video"] });
      }
    });
    session = await startOrchestratedLibrary({ token: TOKEN });
    driver = session.app.driver;
  });
  after(async () => {
    await session?.stop();
    library?.remove();
  });

  test("the side navigation keeps a name and a tooltip for every button at every width", async () => {
    await reopenLibrary(driver, library.root, "norbia");
    for (const width of [1280, 1100, 1000, 800]) {
      await setViewportWidth(driver, width);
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
      // Both tooltips hold data: each is isolated from whatever the tooltip is drawn beside.
      assert.equal(await root.getAttribute("title"), `\u2068${library.root}\u2069`, "the root button's tooltip is the root");
      assert.match(await root.getAccessibleName(), /フォルダを変更/);
      const account = await driver.findElement(By.css(".side-navigation__account"));
      assert.equal(await account.getAttribute("title"), "\u2068ノルビア食堂\u2069");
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
        if (found.select) assertShownName(found.select, where, { whole: true });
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
      // The session button reads the stored token as the page starts.
      await reopenLibrary(driver, library.root, LONG_ACCOUNT.slug);
      for (const width of [1280, 1000, 800]) {
        await setViewportWidth(driver, width);
        await views(width, connected);
      }
      await inNarrowFrame(() => views(560, connected));
    }
    await setViewportWidth(driver, 1000);
    await reopenLibrary(driver, library.root, LONG_ACCOUNT.slug);
    await screenshot(driver, "library-layout-library-1000");

    // A name longer than any room: the select alone gives way, its name cut with an ellipsis; the
    // buttons keep their words inside the window.
    const endless = async (width) => {
      const found = await wordsAndBoxes(driver, ".app-header");
      for (const fault of ["brokenWords", "overflowing", "overlapping", "pastEdge"]) assert.deepEqual(found[fault], [], `${fault} at ${width} px with an endless name`);
      assert.equal(assertShownName(found.select, `${width} px with an endless name`, { whole: false }), false, `the endless name fits at ${width} px`);
      await screenshot(driver, `library-layout-endless-name-${width}`);
    };
    await reopenLibrary(driver, library.root, ENDLESS_ACCOUNT.slug);
    for (const width of [1280, 1000, 800]) {
      await setViewportWidth(driver, width);
      await endless(width);
    }
    await inNarrowFrame(() => endless(560));
    assert.deepEqual(await invoke(driver, "central_api_clear_credential"), { ok: true, value: null });
  });

  test("every control of the frame is reachable at 760, 1000, 1280 and 1920 px, and a symbol keeps its words as tooltip and name", async () => {
    // The frame's controls that cannot be used: out of the window, too small to press, or under
    // something else at their centre.
    const unreachable = () =>
      driver.executeScript(`
        const controls = [...document.querySelectorAll(".app-header button, .app-header select, .app-header summary, .side-navigation button")];
        return controls.flatMap((control) => {
          const r = control.getBoundingClientRect();
          const hit = r.width > 0 && r.height > 0 ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
          const fine = r.width >= 24 && r.height >= 24 && r.left >= -0.5 && r.right <= innerWidth + 0.5 && r.top >= -0.5 && r.bottom <= innerHeight + 0.5
            && hit !== null && (hit === control || control.contains(hit));
          return fine ? [] : [control.getAttribute("aria-label") || control.textContent.trim()];
        });`);
    // The words of a control as its tooltip and as the engine names it; whether they show.
    const words = async (css) => {
      const element = await driver.findElement(By.css(css));
      const shown = await driver.executeScript(
        "return [...arguments[0].querySelectorAll('.wide-only-text')].some((e) => e.getBoundingClientRect().width > 1);",
        element,
      );
      return { title: await element.getAttribute("title"), name: await element.getAccessibleName(), shown };
    };
    const shrunk = (width) => width <= 760;

    await reopenLibrary(driver, library.root, "norbia");
    for (const width of [760, 1000, 1280, 1920]) {
      await setViewportWidth(driver, width);
      await waitForText(driver, "STOCK LIBRARY");
      assert.deepEqual(await unreachable(), [], `at ${width} px`);
      assert.ok(await driver.findElement(By.css(".root-button")).isDisplayed(), `the root button at ${width} px`);
      assert.deepEqual(await words(".header-validate"), { title: "ライブラリを検証", name: "ライブラリを検証", shown: !shrunk(width) }, `validate at ${width} px`);
      const session = await words(".central-session");
      assert.equal(session.name, "中央API 接続", `session at ${width} px`);
      assert.equal(session.title, "中央API 接続（中央生成基盤のセッション接続）");
      assert.equal(session.shown, !shrunk(width));
      await screenshot(driver, `library-layout-controls-${width}`);
    }

    // At the smallest width the root button opens the folder dialog, as it does beside the navigation.
    await setViewportWidth(driver, 760);
    await takeLog(driver);
    await pushAnswers(driver, [null]);
    await driver.findElement(By.css(".side-navigation .root-button")).click();
    await driver.wait(async () => (await takeLog(driver)).some((entry) => entry.command === "open" && (entry.args.options ?? entry.args).title === "Velmora のルートを選択"), 5000, "the root button opened no folder dialog");
    assert.equal(await driver.findElements(By.css(".root-selection-alert")).then((alerts) => alerts.length), 0, "a cancel keeps the library");

    // The health that replaces the validate button, and the manual post's step numbers, keep their words.
    await driver.findElement(By.css(".header-validate")).click();
    await driver.wait(async () => (await driver.findElements(By.css(".library-health summary"))).length > 0, 30000, "no health shown");
    const healthWords = await words(".library-health summary");
    assert.match(healthWords.title, /^ライブラリ正常 \d+ ASSETS$/);
    assert.equal(healthWords.name.replace(/\s+/g, " ").trim(), healthWords.title);
    assert.equal(healthWords.shown, false);
    await openView("マニュアル");
    await waitForText(driver, "DIRECT TO CALENDAR");
    for (const width of [760, 1000]) {
      await setViewportWidth(driver, width);
      const steps = await driver.executeScript(`return [...document.querySelectorAll(".manual-post__steps li")].map((step) => {
        const label = step.querySelector(".manual-post__step-label");
        return [step.title, label.textContent, label.getBoundingClientRect().width > 1];
      });`);
      assert.deepEqual(steps, ["素材", "AIキャプション", "カレンダー"].map((label) => [label, label, width > 760]), `steps at ${width} px`);
      await screenshot(driver, `library-layout-manual-steps-${width}`);
    }
    await openView("素材ライブラリ");
  });

  test("the blocks that ask for an account show the same selector, its prompt whole, at 1000 and 560 px", async () => {
    await reopenLibrary(driver, library.root, "");
    const blocks = async (width) => {
      for (const [view, scope] of [["ブランド素材", ".account-required"], ["プロフィール", ".account-profiles--required"]]) {
        await openView(view);
        await waitForText(driver, "運用アカウントを選択してください");
        const found = await wordsAndBoxes(driver, scope);
        assert.ok(found?.select, `${view} at ${width} px: no account select`);
        assert.deepEqual(found.overlapping, [], `${view} at ${width} px: parts lie over one another`);
        assertShownName(found.select, `${view} at ${width} px`, { whole: true });
        assert.equal(found.select.shown, "アカウントを選択");
        await screenshot(driver, `library-layout-account-required-${scope === ".account-required" ? "brand" : "profiles"}-${width}`);
      }
    };
    await setViewportWidth(driver, 1000);
    await blocks(1000);
    await inNarrowFrame(() => blocks(560));
  });
});
