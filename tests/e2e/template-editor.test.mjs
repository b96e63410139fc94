// The blueprint editor in the template-editor window of the real program, on a fixture root whose
// account holds the sample blueprint (the editor's own sample for "norbia" as the editor builds it,
// with a `sourceVideoPath` to a teacher video of twelve seconds made here with ffmpeg): the
// timeline, pointer drags of clips and of the text box, undo and redo, the automatic save to the
// blueprint file, playback of the teacher video and the export to a path the (scripted) save dialog
// gives. One program serves the whole file; the tests run in order and each starts from what the
// one before left.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, Key, Origin } from "selenium-webdriver";
import { startOrchestrator } from "../fakes/orchestrator.mjs";
import { appOrigin, invoke, pushAnswers, screenshot, startApp, takeLog, waitForPage } from "./harness.mjs";
import { clearOrchestratorToken, copyFixture, setFieldValue } from "./library-support.mjs";

const blueprintFile = "accounts/norbia/teacher-video-blueprints/default.json";
const teacherVideo = "accounts/norbia/teacher-video/main.mp4";
const token = "e2e-editor-token";

function makeTeacherVideo(root) {
  const out = path.join(root, teacherVideo);
  mkdirSync(path.dirname(out), { recursive: true });
  execFileSync(
    "ffmpeg",
    ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=360x640:rate=30", "-f", "lavfi", "-i", "sine=f=440",
      "-t", "12", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart", out],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
}

describe("the blueprint editor in the template-editor window", () => {
  let fixture;
  let fake;
  let app;
  let driver;

  const stored = () => JSON.parse(readFileSync(path.join(fixture.root, blueprintFile), "utf8"));
  const storedItem = (id) => stored().timeline.flatMap((track) => track.items).find((item) => item.id === id);
  const saveStatus = () => driver.executeScript(`return document.querySelector(".blueprint-save-status")?.textContent.trim() ?? ""`);
  // The automatic save has written the file once the status is back at "saved" and the file says so.
  const waitForStored = (check, what, timeoutMs = 20000) =>
    driver.wait(async () => (await saveStatus()) === "自動保存済み" && check(stored()), timeoutMs, `the blueprint file never ${what}`);
  // The block of one item on the timeline: its kind's class and its effective start.
  const blockSelector = (kind, startMs) => `.blueprint-action--${kind}[data-start-ms="${startMs}"]`;
  const blockTimes = (kind) =>
    driver.executeScript(
      `return [...document.querySelectorAll(".blueprint-action--" + arguments[0])].map((block) => [Number(block.dataset.startMs), Number(block.dataset.endMs)]);`,
      kind,
    );
  const clickButton = (label) =>
    driver.executeScript(
      `const button = [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === arguments[0]);
       if (!button || button.disabled) return false;
       button.click();
       return true;`,
      label,
    );
  const inspectorText = () => driver.executeScript(`return document.querySelector(".blueprint-inspector")?.textContent ?? ""`);
  const pressKeys = (...modifiers) => {
    let chain = driver.actions();
    for (const key of modifiers) chain = chain.keyDown(key);
    chain = chain.sendKeys("z");
    for (const key of modifiers.reverse()) chain = chain.keyUp(key);
    return chain.perform();
  };
  // Scrolled to the middle of the window, and nothing lies over its centre.
  const showCentre = (element) =>
    driver.wait(
      () =>
        driver.executeScript(
          `const element = arguments[0];
           element.scrollIntoView({ block: "center", inline: "nearest" });
           const box = element.getBoundingClientRect();
           const top = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
           return top !== null && (element === top || element.contains(top));`,
          element,
        ),
      10000,
      "the element never came into view",
    );
  // A real click: the media element starts playing only for a user's gesture.
  const pointerClick = async (selector) => {
    const element = await driver.findElement(By.css(selector));
    await showCentre(element);
    await driver.actions({ async: true }).move({ origin: element }).click().perform();
  };
  // A real pointer gesture: press on the element's centre, move in small steps (the drag libraries
  // start a drag only after the pointer has moved), release. `grabX` moves the press sideways from
  // the centre (for a block wider than the view).
  const dragBy = async (element, dx, dy, { steps = 6, grabX = 0 } = {}) => {
    await showCentre(element);
    let chain = driver.actions({ async: true }).move({ origin: element, x: grabX }).press();
    for (let step = 1; step <= steps; step += 1) {
      chain = chain.move({ origin: Origin.POINTER, x: Math.round((dx * step) / steps) - Math.round((dx * (step - 1)) / steps),
        y: Math.round((dy * step) / steps) - Math.round((dy * (step - 1)) / steps), duration: 40 });
    }
    await chain.pause(100).release().perform();
  };

  before(async () => {
    fixture = copyFixture("template-editor-root");
    makeTeacherVideo(fixture.root);
    // The account has no template on the orchestrator yet (its default answer is 404), so the
    // window edits the blueprint of the account's own store.
    clearOrchestratorToken();
    fake = await startOrchestrator({ tokens: [token], lifetimeMs: 600_000 });
    app = await startApp({ env: { TOLMIRA_CENTRAL_API_ORIGIN: fake.origin, TOLMIRA_CENTRAL_API_CA_FILE: fake.caFile } });
    driver = app.driver;
    await waitForPage(driver);
    assert.deepEqual(await invoke(driver, "central_api_connect", { token }), { ok: true, value: null });
    const query = new URLSearchParams({ window: "template-editor", root: fixture.root, account: "norbia" });
    await driver.get(`${appOrigin}/index.html?${query}`);
    await waitForPage(driver);
    // The editor's module loads lazily; its timeline arrives with it.
    await driver.wait(async () => (await driver.findElements(By.css(".blueprint-action"))).length > 0, 30000, "the editor never showed its timeline");
  });
  after(async () => {
    await app?.stop();
    await fake?.close();
    clearOrchestratorToken();
    fixture?.remove();
  });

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
    await screenshot(driver, "template-editor-clip-moved");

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
    const folder = path.join(fixture.root, path.dirname(blueprintFile));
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
      assert.match(tooltip, /^設計ファイルの一覧を読めません/);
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
    const destination = path.join(fixture.root, "exported", "norbia-blueprint.json");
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
    await screenshot(driver, "template-editor-exported");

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
