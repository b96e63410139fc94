// The blueprint editor in the template-editor window of the real program (see
// template-editor-support.mjs for the fixture), with the hook text selected: the stage's display
// modes, the text's content field, a sticker's display period, the rail's points, a save the store
// refuses, and playback of the teacher video. One program serves the whole file; the tests run in
// order and each starts from what the one before left.

import assert from "node:assert/strict";
import { renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { screenshot } from "./harness.mjs";
import { setFieldValue } from "./library-support.mjs";
import { blueprintEditor, blueprintFile } from "./template-editor-support.mjs";

describe("the blueprint editor's stage, stickers, saving and playback", () => {
  let driver;
  const editor = blueprintEditor(async (opened) => {
    driver = opened.driver;
    // The hook text selected, as a click on its block does: its calibration opens in the inspector.
    const block = await driver.findElement(By.css(blockSelector("text", 700)));
    await showCentre(block);
    await driver.actions({ async: true }).move({ origin: block }).click().perform();
    await driver.wait(async () => (await inspectorText()).includes("テキスト照合"), 10000, "the text calibration never opened");
    await driver.wait(async () => (await driver.findElements(By.css(".blueprint-rebuilt-text"))).length === 1, 10000, "the rebuilt text never showed");
  });
  const { storedItem, waitForStored, blockSelector, blockTimes, clickButton, inspectorText, pressKeys, showCentre, pointerClick, dragBy } = editor;

  test("the stage's modes show the rebuilt text pink in difference, hide it with its handles over the source alone", async () => {
    const look = () =>
      driver.executeScript(`const box = document.querySelector(".blueprint-rebuilt-text");
        const body = box?.querySelector(".blueprint-rebuilt-text-body");
        return box && { opacity: getComputedStyle(box).opacity, colour: getComputedStyle(body).color, blend: getComputedStyle(body).mixBlendMode,
          handles: document.querySelectorAll(".moveable-control").length };`);
    const mode = (label) => driver.executeScript(
      `[...document.querySelectorAll('[aria-label="照合表示モード"] button')].find((button) => button.textContent === arguments[0]).click()`,
      label,
    );
    // Each choice's label stays on one line in the inspector's width.
    const heights = await driver.executeScript(`return [...document.querySelectorAll('[aria-label="照合表示モード"] button')].map((button) => button.getBoundingClientRect().height)`);
    assert.ok(heights.every((height) => height <= 32), `a mode label broke onto a second line (${heights})`);
    await mode("差分");
    await driver.wait(async () => (await look()).colour === "rgb(255, 79, 123)", 10000, "the difference mode never turned the text pink");
    assert.equal((await look()).blend, "difference");
    await showCentre(await driver.findElement(By.css(".blueprint-video-stage")));
    await screenshot(driver, "template-editor-stage-difference");
    await mode("元動画");
    await driver.wait(async () => (await look()).opacity === "0" && (await look()).handles === 0, 10000, "the source mode still showed the text or its handles");
    await mode("重ね合わせ");
    await driver.wait(async () => (await look()).opacity === "1" && (await look()).handles > 0, 10000, "the overlay mode never brought the text back");
    assert.equal((await look()).colour, "rgb(255, 255, 255)");
  });

  test("Ctrl+Z in the text's content field undoes the document, not the field's typing", async () => {
    const field = await driver.executeScript(
      `return [...document.querySelectorAll(".blueprint-text-properties label")].find((label) => label.textContent.trim().startsWith("内容"))?.querySelector("textarea")
          ?? document.querySelector(".blueprint-text-properties textarea")`,
    );
    assert.ok(field, "the property form has its content field");
    await showCentre(field);
    await field.click();
    await driver.actions().sendKeys(Key.END, "！").perform();
    await waitForStored(() => storedItem("text-hook").text.content === "その編集、最初の3秒で損しています！", "took the typed mark");
    await pressKeys(Key.CONTROL);
    await waitForStored(() => storedItem("text-hook").text.content === "その編集、最初の3秒で損しています", "took the content back");
    assert.equal(await field.getAttribute("value"), "その編集、最初の3秒で損しています");
    assert.equal(await driver.executeScript(`return document.activeElement === arguments[0]`, field), true, "the field keeps the focus");
    assert.equal(await clickButton("← 教師動画へ戻る"), true);
  });

  test("stretches a sticker over the whole video from its display period panel, and back", async () => {
    const block = await driver.findElement(By.css(blockSelector("sticker", 5900)));
    await showCentre(block);
    await driver.actions({ async: true }).move({ origin: block }).click().perform();
    await driver.wait(async () => (await inspectorText()).includes("注意マークの表示期間") || (await inspectorText()).includes("ステッカーを編集"), 10000, "the sticker's inspector never opened");
    assert.match(await inspectorText(), /ステッカーを編集/);
    assert.equal(await driver.executeScript(`return document.querySelector('[aria-label="注意マークの表示期間"] [aria-pressed="true"]').textContent`), "指定区間");
    await screenshot(driver, "template-editor-sticker");
    assert.equal(await clickButton("最初から最後まで"), true);
    await driver.wait(async () => (await driver.findElements(By.css(`${blockSelector("sticker", 0)}.is-full-video`))).length === 1, 10000, "the sticker never spanned the whole video");
    await waitForStored(() => storedItem("sticker-01").durationMode === "full-video", "took the sticker's display period");
    assert.match(await inspectorText(), /動画全尺00:00\.00 — 00:32\.00/);
    assert.equal(await clickButton("元に戻す"), true);
    await waitForStored(() => storedItem("sticker-01").durationMode === undefined && storedItem("sticker-01").startMs === 5900, "took the sticker's interval back");
    assert.deepEqual((await blockTimes("sticker"))[0], [5900, 7400]);
    assert.equal(await clickButton("← 教師動画へ戻る"), true);
  });

  test("a point on the rail seeks the timeline and the video to it; the sub-teacher list opens and closes", async () => {
    assert.equal(await clickButton("00:08.50 B-rollへ切り替える"), true);
    await driver.wait(
      async () => (await driver.executeScript(`return document.querySelector(".blueprint-clock strong").textContent`)) === "00:08.50",
      10000,
      "the clock never moved to the point",
    );
    await driver.wait(
      async () => Math.abs((await driver.executeScript(`return document.querySelector('video[aria-label="教師動画"]').currentTime`)) - 8.5) < 0.05,
      10000,
      "the video never moved to the point",
    );
    const popover = await driver.executeScript(`return document.querySelector(".blueprint-point-popover")?.textContent ?? ""`);
    assert.match(popover, /^00:08\.50 \/ 前後5秒B-rollへ切り替える/);
    await screenshot(driver, "template-editor-point");

    assert.equal(await clickButton("サブ教師動画 0本を表示"), true);
    await driver.wait(async () => (await driver.findElements(By.css('.blueprint-sub-teacher-dialog[role="dialog"]'))).length === 1, 10000, "the sub-teacher list never opened");
    assert.match(await driver.executeScript(`return document.querySelector(".blueprint-sub-teacher-dialog").textContent`), /サブ教師動画はまだありません/);
    assert.equal(await driver.executeScript(`return document.activeElement?.getAttribute("aria-label")`), "サブ教師動画一覧を閉じる");
    await screenshot(driver, "template-editor-sub-teachers");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css(".blueprint-sub-teacher-dialog"))).length === 0, 10000, "Escape never closed the list");
  });

  test("a save the store refuses shows the error, and the automatic save tries again until it is taken", async () => {
    // The store's folder gives way to a plain file, as when a disk goes away under the editor.
    const folder = path.join(editor.fixture.root, path.dirname(blueprintFile));
    renameSync(folder, `${folder}.away`);
    writeFileSync(folder, "");
    let restored = false;
    // The error shows until the retry is due (the status then passes to 未保存の変更 and 保存中), so
    // every status the toolbar shows is recorded as it appears.
    await driver.executeScript(`window.__saveStatuses = [];
      const status = document.querySelector(".blueprint-save-status");
      const note = () => window.__saveStatuses.push([status.textContent.trim(), status.title]);
      new MutationObserver(note).observe(status, { subtree: true, childList: true, characterData: true, attributes: true });`);
    const statuses = () => driver.executeScript(`return window.__saveStatuses`);
    try {
      await dragBy(await driver.findElement(By.css(blockSelector("sticker", 13800))), 29, 0);
      await driver.wait(async () => (await statuses()).some(([label]) => label === "保存エラー"), 20000, "the refused save never showed its error");
      const [, tooltip] = (await statuses()).find(([label]) => label === "保存エラー");
      // The folder the blueprints are listed from is a file now.
      assert.equal(tooltip, "設計ファイルの一覧を読めません: Not a directory (os error 20)");
      // Tried again, and refused again, while the folder is gone.
      await driver.wait(async () => (await statuses()).filter(([label]) => label === "保存エラー").length >= 2, 20000, "the save was never tried again");
      const [, moved] = await blockTimes("sticker");
      rmSync(folder);
      renameSync(`${folder}.away`, folder);
      restored = true;
      await waitForStored(() => storedItem("sticker-smartphone").startMs === moved[0] && storedItem("sticker-smartphone").endMs === moved[1], "took the edit once the folder was back");
      assert.notEqual(moved[0], 13800);
    } finally {
      if (!restored) {
        rmSync(folder, { force: true });
        renameSync(`${folder}.away`, folder);
      }
    }
    await pressKeys(Key.CONTROL);
    await waitForStored(() => storedItem("sticker-smartphone").startMs === 13800, "took the sticker back");
  });

  test("plays the overview with the teacher video, the timeline following it", async () => {
    await driver.wait(async () => (await inspectorText()).includes("VIDEO MASTER"), 10000, "the overview never came back");
    const videoState = () =>
      driver.executeScript(`const video = document.querySelector('video[aria-label="教師動画"]');
        return video && { readyState: video.readyState, currentTime: video.currentTime, paused: video.paused, duration: Number.isFinite(video.duration) ? video.duration : null, error: video.error?.message ?? null };`);
    const clockMs = async () => {
      const [minutes, seconds] = (await driver.executeScript(`return document.querySelector(".blueprint-clock strong").textContent`)).split(":");
      return Math.round((Number(minutes) * 60 + Number(seconds)) * 1000);
    };
    await driver.wait(async () => (await videoState())?.readyState >= 1, 20000, "the teacher video never loaded");
    assert.equal(Math.round((await videoState()).duration), 12);
    // The position slider seeks the video and the timeline together.
    await setFieldValue(driver, await driver.findElement(By.css('input[aria-label="教師動画の再生位置"]')), "500");
    await driver.wait(async () => Math.abs((await videoState()).currentTime - 0.5) < 0.05 && (await clockMs()) === 500, 10000, "the slider never moved the video to 0.5 s");

    await pointerClick('button[aria-label="教師動画を再生"]');
    await driver.wait(async () => {
      const state = await videoState();
      return !state.paused && state.currentTime > 1.2;
    }, 20000).catch(async () => {
      assert.fail(`the teacher video never played: ${JSON.stringify(await videoState())} ${await driver.executeScript(`return document.querySelector(".blueprint-player").outerHTML.slice(0, 600) + (document.querySelector(".blueprint-playback-error")?.textContent ?? "")`)}`);
    });
    const followed = await clockMs();
    assert.ok(followed > 500 && followed <= 12000, `the timeline clock follows the playing video (${followed} ms)`);
    await screenshot(driver, "template-editor-playing");
    await pointerClick('button[aria-label="教師動画を一時停止"]');
    await driver.wait(async () => (await videoState()).paused, 10000, "the video never paused");
    // A pause reports the video's time to the clock at once.
    const paused = await videoState();
    await driver.wait(async () => Math.abs((await clockMs()) - paused.currentTime * 1000) <= 20, 5000, "the clock never took the paused video's time");

    // Played to its end from near it, the video stops and the button offers play again.
    await setFieldValue(driver, await driver.findElement(By.css('input[aria-label="教師動画の再生位置"]')), "11000");
    await driver.wait(async () => Math.abs((await videoState()).currentTime - 11) < 0.05, 10000, "the slider never moved the video to 11 s");
    await pointerClick('button[aria-label="教師動画を再生"]');
    await driver.wait(async () => (await videoState()).paused && (await videoState()).currentTime >= 11.9, 20000, "the video never reached its end");
    await driver.wait(async () => (await clockMs()) >= 11900, 5000, "the clock never took the video's end");
    assert.equal((await videoState()).error, null);
    assert.equal(await driver.executeScript(`return document.querySelector(".blueprint-player-toggle").textContent`), "▶", "the button offers play again once the video has ended");
    assert.equal(await driver.executeScript(`return document.querySelector(".blueprint-playback-error")`), null);
  });

  test("at 1000 px the inspector and its teacher video card lie inside the editor, every track name whole", async () => {
    const before = await driver.manage().window().getRect();
    await driver.manage().window().setRect({ width: 1000, height: 880 });
    try {
      await driver.wait(async () => (await driver.executeScript("return innerWidth;")) <= 1000, 5000, "the window never narrowed");
      await driver.wait(async () => (await inspectorText()).includes("VIDEO MASTER"), 10000, "the overview is not shown");
      const facts = await driver.executeScript(`
        const box = (css) => document.querySelector(css).getBoundingClientRect().toJSON();
        const body = document.querySelector(".blueprint-editor-body");
        const padding = parseFloat(getComputedStyle(body).paddingRight);
        return { width: innerWidth, body: box(".blueprint-editor-body"), bodyInner: body.getBoundingClientRect().right - padding,
                 inspector: box(".blueprint-inspector"), card: box(".blueprint-overview-inspector"), player: box(".blueprint-player"),
                 main: box(".blueprint-editor-main"), timeline: box(".blueprint-timeline-card"),
                 cutNames: [...document.querySelectorAll(".blueprint-track-name")].filter((name) => name.scrollWidth > name.clientWidth + 0.5).map((name) => name.textContent),
                 // Anything of the inspector that sticks out of its column.
                 past: [...document.querySelectorAll(".blueprint-inspector *")].filter((e) => e.getBoundingClientRect().width > 0 &&
                   e.getBoundingClientRect().right > document.querySelector(".blueprint-inspector").getBoundingClientRect().right + 0.5).map((e) => e.className || e.tagName).slice(0, 5) };`);
      await screenshot(driver, "template-editor-1000");
      const where = JSON.stringify(facts);
      assert.ok(facts.inspector.right <= facts.bodyInner + 0.5, `the inspector runs past the editor's body: ${where}`);
      assert.ok(facts.card.right <= facts.inspector.right + 0.5 && facts.player.right <= facts.inspector.right + 0.5, `the teacher video card is cut: ${where}`);
      assert.ok(facts.timeline.right <= facts.main.right + 0.5, `the timeline card runs under the inspector: ${where}`);
      assert.ok(facts.body.right <= facts.width, `the editor is wider than the window: ${where}`);
      assert.deepEqual(facts.past, [], "nothing sticks out of the inspector");
      assert.deepEqual(facts.cutNames, [], "every track name is whole");
    } finally {
      await driver.manage().window().setRect({ width: before.width, height: before.height });
    }
  });
});
