// The studio's header and final check in the real program against the fake project service, at
// 760, 1000, 1280 and 1920 px: the project selector ends a long name in an ellipsis the engine
// places between two characters, "＋ プロジェクトへ参加" keeps its room at every width and opens the
// join screen at the smallest, and Tab draws a focus ring on each stop of the final check.
// Screenshots land in tests/e2e/artifacts/studio-header-*.png. Run inside
// scripts/with-test-session.sh, one studio file at a time (--test-concurrency=1): the studio files
// share the session's keyring.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { countOf, screenshot, waitForPage } from "./harness.mjs";
import { setViewportWidth } from "./library-support.mjs";
import { button, draftPost, needsTestSession, openSection, startJoinedStudio, waitForText } from "./studio-support.mjs";

const KEY = "HEAD-2026-SPRG-CAMP";
const PROJECT_ID = "project-header";
// Longer than the selector has room for at any width.
const LONG_NAME = "春の新生活キャンペーン 2026 学生アンバサダー運用 第二期 関東エリア 店舗イベントとオンライン特典のご案内";
const WIDTHS = [760, 1000, 1280, 1920];

// The header as the user sees it: the selected name drawn over the select (its own text unseen),
// inside the select's text room, whole or cut with an ellipsis; and the join button, its words in
// its box, inside the window, not under anything and clear of the selector.
const headerFacts = (driver) =>
  driver.executeScript(`
    const select = document.querySelector(".tolmira-project-switcher select");
    const shown = document.querySelector(".tolmira-project-switcher__shown");
    const join = document.querySelector(".tolmira-studio__join-another");
    const box = (e) => e.getBoundingClientRect().toJSON();
    const shownStyle = getComputedStyle(shown), selectStyle = getComputedStyle(select);
    const room = box(select);
    room.left += parseFloat(selectStyle.paddingLeft) - 1;
    room.right -= parseFloat(selectStyle.paddingRight);
    const text = box(shown);
    text.left += parseFloat(shownStyle.paddingLeft);
    text.right -= parseFloat(shownStyle.paddingRight);
    const button = box(join);
    const hit = document.elementFromPoint(button.left + button.width / 2, button.top + button.height / 2);
    return {
      name: select.selectedOptions[0]?.textContent ?? "",
      shown: shown.textContent,
      selectTextColor: selectStyle.color,
      cut: shown.scrollWidth > shown.clientWidth,
      ellipsis: shownStyle.textOverflow === "ellipsis" && shownStyle.overflowX === "hidden" && shownStyle.whiteSpace === "nowrap",
      inside: text.left >= room.left - 0.5 && text.right <= room.right + 0.5,
      join: {
        text: join.textContent,
        shown: button.width > 100 && button.height >= 30,
        inWindow: button.left >= -0.5 && button.right <= innerWidth + 0.5,
        onTop: hit === join || join.contains(hit),
        wordsInside: join.scrollWidth <= join.clientWidth + 0.5,
        clear: button.left >= box(select).right - 0.5 || button.top >= box(select).bottom - 0.5,
      },
    };`);

// The focused element of the final check: what it is, whether the engine shows its focus, and
// the ring the style sheet draws for it.
const focusedStop = (driver) =>
  driver.executeScript(`
    const e = document.activeElement, style = getComputedStyle(e);
    return {
      stop: e.matches("input") ? e.type + " " + e.closest("label").textContent.trim() : e.textContent.trim(),
      ring: e.matches(":focus-visible"),
      outline: style.outlineStyle + " " + style.outlineWidth,
    };`);

describe("studio header and final check", needsTestSession, () => {
  let studio;
  let driver;

  before(async () => {
    studio = await startJoinedStudio({
      key: KEY,
      projectId: PROJECT_ID,
      serviceOptions: {
        projects: { [PROJECT_ID]: { name: LONG_NAME } },
        platforms: ["facebook", "threads"].map((platform) => ({ platform, connection_status: "ready" })),
        lifetimeMs: 300_000,
      },
    });
    driver = studio.driver;
    studio.service.posts.set(PROJECT_ID, [draftPost("p1", { title: "新歓イベントのご案内", common_caption: "4月7日は学生ホールで新歓イベント！" })]);
    await driver.navigate().refresh();
    await waitForPage(driver);
    await waitForText(driver, "ACTIVE PROJECT");
  });

  after(async () => {
    await studio?.stop();
  });

  test("the selector ends a long name in an ellipsis, and the join button keeps its room and opens the join screen", async () => {
    for (const width of WIDTHS) {
      await setViewportWidth(driver, width);
      const facts = await headerFacts(driver);
      const detail = `at ${width} px: ${JSON.stringify(facts)}`;
      assert.equal(facts.name, LONG_NAME, detail);
      assert.equal(facts.shown, LONG_NAME, detail);
      assert.equal(facts.selectTextColor, "rgba(0, 0, 0, 0)", `the select draws its own cut text too ${detail}`);
      assert.ok(facts.inside, `the shown name leaves the select ${detail}`);
      assert.ok(facts.cut && facts.ellipsis, `the long name is not cut with an ellipsis ${detail}`);
      assert.deepEqual(facts.join, { text: "＋ プロジェクトへ参加", shown: true, inWindow: true, onTop: true, wordsInside: true, clear: true }, detail);
      await screenshot(driver, `studio-header-${width}`);
    }

    // At the smallest width the button opens the join screen, which can be left again.
    await setViewportWidth(driver, 760);
    await button(driver, "＋ プロジェクトへ参加").click();
    await waitForText(driver, "JOIN A PROJECT");
    await screenshot(driver, "studio-header-760-join");
    await button(driver, "キャンセル").click();
    await waitForText(driver, "ACTIVE PROJECT");
  });

  test("Tab draws a focus ring on each stop of the final check, opened with the mouse", async () => {
    const stops = [
      "radio 今すぐ投稿",
      "checkbox 投稿先と本文・素材を確認しました",
      "checkbox 素材の権利と出演者の同意を確認しました",
      "checkbox 個人情報・機密情報が含まれないことを確認しました",
      "checkbox 禁止表現・誤解を招く表現がないことを確認しました",
      "戻る",
    ];
    await openSection(driver, "下書き");
    await waitForText(driver, "内容を確認して投稿");
    for (const width of WIDTHS) {
      await setViewportWidth(driver, width);
      await button(driver, "内容を確認して投稿").click();
      await waitForText(driver, "FINAL CHECK");
      const panel = await driver.findElement(By.css(".tolmira-dialog__panel"));
      // The panel itself holds the focus first, with no ring.
      const plain = await panel.takeScreenshot();
      for (const [index, expected] of [...stops, stops[0]].entries()) {
        await driver.actions().sendKeys(Key.TAB).perform();
        const stop = await focusedStop(driver);
        assert.deepEqual(stop, { stop: expected, ring: true, outline: "solid 3px" }, `stop ${index + 1} at ${width} px`);
        await driver.executeScript("document.activeElement.scrollIntoView({ block: 'nearest' });");
        // The ring shows from the next frame the window draws, which a loaded machine draws late.
        await driver
          .wait(async () => (await panel.takeScreenshot()) !== plain, 5000)
          .catch(() => assert.fail(`no ring is drawn on ${expected} at ${width} px`));
        if (width === 1280 || index === 1) await screenshot(driver, `studio-header-final-check-${width}-stop-${index + 1}`);
      }
      await button(driver, "戻る").click();
      await driver.wait(async () => (await countOf(driver, ".tolmira-dialog__panel")) === 0, 5000, "the final check stayed open");
    }
  });
});
