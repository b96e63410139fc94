// The blueprint editor in the template-editor window of the real program (see
// template-editor-support.mjs for the fixture): the timeline, pointer drags of clips and of the text
// box, undo and redo, the automatic save to the blueprint file and the export to a path the
// (scripted) save dialog gives. One program serves the whole file; the tests run in order and each
// starts from what the one before left.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { pushAnswers, screenshot, takeLog } from "./harness.mjs";
import { blueprintEditor } from "./template-editor-support.mjs";

describe("the blueprint editor's timeline, text box and export", () => {
  let driver;
  const editor = blueprintEditor(async (opened) => (driver = opened.driver));
  const { stored, storedItem, saveStatus, waitForStored, blockSelector, blockTimes, clickButton, inspectorText, pressKeys, showCentre, dragBy } = editor;

  test("opens on the stored sample blueprint's timeline", async () => {
    await driver.wait(async () => (await saveStatus()) === "自動保存済み", 20000, "the stored blueprint never loaded");
    const page = await driver.executeScript(`return document.getElementById("root").innerText`);
    assert.match(page, /中央版 未登録/);
    assert.doesNotMatch(page, /教師動画を登録できませんでした。/);
    const blocks = await driver.executeScript(`return document.querySelectorAll(".blueprint-action").length`);
    assert.equal(blocks, 13, "every item of the sample has its block");
    assert.deepEqual(await blockTimes("b-roll"), [[8400, 11200], [18600, 21400]]);
    assert.equal(await driver.executeScript(`return document.querySelector(${JSON.stringify(blockSelector("bgm", 0))}).classList.contains("is-full-video")`), true);
    const labels = await driver.executeScript(`return [...document.querySelectorAll(".blueprint-track-name")].map((label) => label.textContent)`);
    assert.equal(labels.length, 9, "nine tracks, one lane each");
    const heading = await driver.executeScript(`return document.querySelector(".blueprint-timeline-heading").textContent`);
    assert.match(heading, /教師動画の構成/);
    assert.match(heading, /BGM軽快なミニマルビート \/ 118 BPM/);
    // The teacher video comes from the root through the media server.
    const source = await driver.executeScript(`return document.querySelector('video[aria-label="教師動画"]')?.currentSrc ?? ""`);
    assert.match(source, /^http:\/\/127\.0\.0\.1:\d+\/.+\/teacher-video\/main\.mp4$/);
    await screenshot(driver, "template-editor-timeline");
  });

  test("drags a clip along its track, undoes and redoes it from the toolbar and the keyboard, and saves each state", async () => {
    const before = stored().updatedAt;
    const block = await driver.findElement(By.css(blockSelector("b-roll", 8400)));
    // 29 px a second, and the start snaps to the one-second grid: 8.4 s and 58 px land on 10 s.
    await dragBy(block, 58, 0);
    await driver.wait(async () => JSON.stringify(await blockTimes("b-roll")) === JSON.stringify([[10000, 12800], [18600, 21400]]), 10000, "the clip never moved to 10 s");
    await waitForStored(() => storedItem("broll-01").startMs === 10000 && storedItem("broll-01").endMs === 12800, "took the moved clip");
    assert.notEqual(stored().updatedAt, before, "the store stamps each save");

    // One drag is one undo step.
    assert.equal(await clickButton("元に戻す"), true);
    await driver.wait(async () => JSON.stringify(await blockTimes("b-roll")) === JSON.stringify([[8400, 11200], [18600, 21400]]), 10000, "undo never put the clip back");
    await waitForStored(() => storedItem("broll-01").startMs === 8400, "took the undone clip");
    assert.equal(await clickButton("やり直す"), true);
    await waitForStored(() => storedItem("broll-01").startMs === 10000, "took the redone clip");

    await pressKeys(Key.CONTROL);
    await driver.wait(async () => (await blockTimes("b-roll"))[0][0] === 8400, 10000, "Ctrl+Z never undid the move");
    await waitForStored(() => storedItem("broll-01").startMs === 8400 && storedItem("broll-01").endMs === 11200, "took the clip undone with Ctrl+Z");
    await pressKeys(Key.CONTROL, Key.SHIFT);
    await driver.wait(async () => (await blockTimes("b-roll"))[0][0] === 10000, 10000, "Ctrl+Shift+Z never redid the move");
    await waitForStored(() => storedItem("broll-01").startMs === 10000 && storedItem("broll-01").endMs === 12800, "took the clip redone with Ctrl+Shift+Z");
  });

  test("stretches a clip by its right edge, one undo step for the gesture", async () => {
    const edge = await driver.executeScript(
      `return document.querySelector(arguments[0]).closest(".timeline-editor-action").querySelector(".timeline-editor-action-right-stretch")`,
      blockSelector("b-roll", 18600),
    );
    await dragBy(edge, 45, 0);
    // The end snaps to the one-second grid; the start stays.
    const stretched = ([start, end]) => start === 18600 && end > 21400 && end <= 23000 && end % 1000 === 0;
    await driver.wait(async () => stretched((await blockTimes("b-roll"))[1]), 10000).catch(async () => {
      assert.fail(`the clip never stretched to a later whole second: ${JSON.stringify(await blockTimes("b-roll"))}`);
    });
    await waitForStored(() => stretched([storedItem("broll-02").startMs, storedItem("broll-02").endMs]), "took the stretched clip");
    await pressKeys(Key.CONTROL);
    await waitForStored(() => storedItem("broll-02").endMs === 21400, "took the clip's end back");
    assert.deepEqual(await blockTimes("b-roll"), [[10000, 12800], [18600, 21400]], "one undo takes back only the stretch");
  });

  test("a full-video clip stays where it is when dragged", async () => {
    const block = await driver.findElement(By.css(blockSelector("bgm", 0)));
    const width = await driver.executeScript(`return arguments[0].getBoundingClientRect().width`, block);
    await dragBy(block, 87, 0, { grabX: Math.round(-width / 2 + 60) });
    await driver.sleep(500);
    assert.deepEqual(await blockTimes("bgm"), [[0, 32000]]);
    assert.equal(await saveStatus(), "自動保存済み");
  });

  test("drags the hook text over the teacher video, one undo step for the whole gesture", async () => {
    // A click on the text's block selects it and moves the playhead inside it.
    const block = await driver.findElement(By.css(blockSelector("text", 700)));
    await showCentre(block);
    await driver.actions({ async: true }).move({ origin: block }).click().perform();
    await driver.wait(async () => (await inspectorText()).includes("テキスト照合"), 10000, "the text calibration never opened");
    await driver.wait(async () => (await driver.findElements(By.css(".blueprint-rebuilt-text"))).length === 1, 10000, "the rebuilt text never showed");
    assert.match(await inspectorText(), /AI解析値からの修正0項目/);
    const stage = await driver.executeScript(`const stage = document.querySelector(".blueprint-video-stage"); return { width: stage.clientWidth, height: stage.clientHeight };`);
    assert.ok(stage.width > 100 && Math.abs(stage.width / stage.height - 9 / 16) < 0.02, `the stage is 9:16 (${stage.width}x${stage.height})`);
    await screenshot(driver, "template-editor-text-selected");

    const text = await driver.findElement(By.css(".blueprint-rebuilt-text"));
    const start = await driver.executeScript(`const box = arguments[0]; return { left: box.offsetLeft, top: box.offsetTop };`, text);
    await dragBy(text, 24, 40, { steps: 8 });
    const expectedX = Math.round(((start.left + 24) / stage.width) * 1080);
    const expectedY = Math.round(((start.top + 40) / stage.height) * 1920);
    const near = (value, wanted) => Math.abs(value - wanted) <= 8;
    await waitForStored(() => {
      const style = storedItem("text-hook").text;
      return near(style.x, expectedX) && near(style.y, expectedY);
    }, `took the dragged text near ${expectedX}, ${expectedY}`);
    assert.match(await inspectorText(), /AI解析値からの修正2項目/);
    await screenshot(driver, "template-editor-text-dragged");

    // Every frame of the drag wrote the document; a single undo still takes the whole gesture back.
    await pressKeys(Key.CONTROL);
    await waitForStored(() => storedItem("text-hook").text.x === 92 && storedItem("text-hook").text.y === 280, "took the text back to where it was");
    assert.match(await inspectorText(), /AI解析値からの修正0項目/);
    // The clip's move is the step before it.
    assert.equal(storedItem("broll-01").startMs, 10000);
    await pressKeys(Key.CONTROL, Key.SHIFT);
    await waitForStored(() => near(storedItem("text-hook").text.x, expectedX), "took the redone text drag");
  });

  test("narrows the text box with its side handle", async () => {
    const stage = await driver.executeScript(`return document.querySelector(".blueprint-video-stage").clientWidth`);
    const before = storedItem("text-hook").text;
    const boxWidth = await driver.executeScript(`return document.querySelector(".blueprint-rebuilt-text").getBoundingClientRect().width`);
    const handle = await driver.findElement(By.css('.moveable-control[data-direction="w"]'));
    await dragBy(handle, 30, 0);
    const expectedWidth = Math.round(((boxWidth - 30) / stage) * 1080);
    await waitForStored(() => {
      const style = storedItem("text-hook").text;
      return Math.abs(style.maxWidth - expectedWidth) <= 8 && style.x > before.x;
    }, `took the narrowed text box (about ${expectedWidth} px)`);
    // The left edge moved right with the handle, the right edge stayed.
    const after = storedItem("text-hook").text;
    assert.ok(Math.abs(after.x + after.maxWidth - (before.x + before.maxWidth)) <= 8, "the right edge stays put");
    await screenshot(driver, "template-editor-text-resized");
    await pressKeys(Key.CONTROL);
    await waitForStored(() => storedItem("text-hook").text.maxWidth === before.maxWidth && storedItem("text-hook").text.x === before.x, "took the text box's width back");
  });

  // Clicks 書き出す with the save dialog answering `answer`, and returns the download's log.
  const exportWith = async (answer) => {
    await takeLog(driver);
    await pushAnswers(driver, [answer]);
    assert.equal(await clickButton("書き出す"), true);
    const log = [];
    await driver.wait(async () => {
      log.push(...(await takeLog(driver)));
      return log.some((entry) => entry.plugin === "download" && entry.command === (answer === null ? "choose" : "ended"));
    }, 20000, "the download never ended");
    return log.filter((entry) => entry.plugin === "download");
  };

  test("exports the blueprint to the path chosen in the save dialog", async () => {
    const destination = path.join(editor.fixture.root, "exported", "norbia-blueprint.json");
    mkdirSync(path.dirname(destination), { recursive: true });
    const log = await exportWith(destination);
    const chosen = log.find((entry) => entry.command === "choose");
    assert.equal(chosen.args.suggestedName, "norbia-default.json");
    const ended = log.find((entry) => entry.command === "ended");
    assert.deepEqual(ended.args, { destination, error: null });
    assert.ok(existsSync(destination));
    const text = readFileSync(destination, "utf8");
    assert.equal(text, `${JSON.stringify(JSON.parse(text), null, 2)}\n`, "two-space JSON with a final newline");
    // The export is the document as edited and stored: the moved clip and the dragged text.
    assert.deepEqual(JSON.parse(text), stored());
    assert.equal(JSON.parse(text).timeline.flatMap((track) => track.items).find((item) => item.id === "broll-01").startMs, 10000);

    // Exported again after an edit, the file is replaced by the new document.
    await pressKeys(Key.CONTROL);
    await waitForStored(() => storedItem("text-hook").text.x === 92, "took the undone text drag");
    await exportWith(destination);
    assert.deepEqual(JSON.parse(readFileSync(destination, "utf8")), stored());

    // A cancelled dialog writes nothing, and leaves no partial file anywhere near the export.
    await exportWith(null);
    await driver.sleep(500);
    assert.deepEqual(readdirSync(path.dirname(destination)), ["norbia-blueprint.json"]);
  });
});
