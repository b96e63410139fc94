// The script section of the template-editor window in the real program: a type-B account with
// its script tab on, a teacher blueprint and five script options on a fixture root. Three plans,
// the timeline, the storyboard dialog, preview playback, the effect library and sharing.

import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { Key } from "selenium-webdriver";
import { screenshot } from "./harness.mjs";
import { SHARE_URL, scriptWorkflowRoot } from "./script-workflow-fixture.mjs";
import { openTemplateEditor } from "./template-editor-support.mjs";

const TOKEN = "e2e-script-token";

const WAIT = 30000;

describe("the script workflow view", () => {
  let editor;
  let driver;
  let root;

  const text = () => driver.executeScript(`return document.body.innerText`);
  const waitForText = (wanted, timeoutMs = WAIT) =>
    driver.wait(async () => (await text()).includes(wanted), timeoutMs, `the window never showed ${wanted}`);
  const clickButton = (label, index = 0) =>
    driver.executeScript(
      `const [wanted, index] = arguments;
       const buttons = [...document.querySelectorAll("button")].filter((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === wanted);
       const button = buttons[index];
       if (!button || button.disabled) return false;
       button.click();
       return true;`,
      label,
      index,
    );
  // A click the web view counts as the user's own: the clipboard is written only from one.
  const pressButton = async (label) => {
    const button = await driver.executeScript(
      `return [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === arguments[0]) ?? null`,
      label,
    );
    assert.ok(button, `no button ${label}`);
    await button.click();
  };
  const previewTime = () => driver.executeScript(`return Number(document.querySelector('input[aria-label="編集後プレビューの再生位置"]')?.value ?? NaN)`);
  const scrollTo = (selector) => driver.executeScript(`document.querySelector(arguments[0])?.scrollIntoView({ block: "start" })`, selector);

  before(async () => {
    root = scriptWorkflowRoot();
    editor = await openTemplateEditor({
      root,
      account: "norbia",
      token: TOKEN,
      windowRect: { width: 1280, height: 900 },
      answer(fake) {
        fake.answer("GET", "/v1/accounts/norbia/template", () => ({
          status: 200,
          json: {
            activeVersionId: "tv-3",
            latestVersion: {
              id: "tv-3",
              versionNumber: 3,
              status: "approved",
              accountType: "B",
              lastUpdatedBy: "mika",
              updatedAt: "2026-05-03T05:05:00Z",
              teacherVideoSources: [{ url: "https://video.example/main", role: "main" }],
              analysisError: "",
            },
          },
        }));
      },
    });
    ({ driver } = editor);
  });
  after(async () => {
    await editor?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });


  test("plans the first three of five script options on the teacher blueprint", async () => {
    await waitForText("NORBIA STUDIO");
    await driver.wait(async () => clickButton("台本・撮影指示"), WAIT, "the script section never appeared");
    await waitForText("投稿分析から作成した3案");
    const options = await driver.executeScript(`return [...document.querySelectorAll(".script-candidate-card__header span:first-child")].map((n) => n.textContent)`);
    assert.deepEqual(options, ["OPTION 01", "OPTION 02", "OPTION 03"]);
    const page = await text();
    for (const title of ["初心者の不安に寄り添う", "30分だけの通い方", "続けられる理由"]) assert.ok(page.includes(title), `no card for ${title}`);
    assert.ok(!page.includes("四つ目の案"));
    assert.match(page, /完全固定 \d+/);
    // The hook previews show their stills through the shell's file address.
    const loadedStills = () =>
      driver.executeScript(`return [...document.querySelectorAll(".script-hook-preview .script-stage__media img")].map((img) => img.complete && img.naturalWidth > 0 ? "loaded" : img.src)`);
    await driver.wait(async () => (await loadedStills()).join() === "loaded,loaded,loaded", WAIT).catch(async () => {
      assert.fail(`the hook previews did not load their stills: ${(await loadedStills()).join(", ")}`);
    });
    await screenshot(driver, "script-workflow-options");
  });

  test("copies the share URL to the clipboard", async () => {
    await pressButton("共有URLをコピー");
    await waitForText("共有URLをコピーしました。Slackに貼り付けて共有できます。");
    // Read back through the system clipboard: a real paste into a field of the page.
    const field = await driver.executeScript(
      `const area = document.createElement("textarea");
       area.id = "clipboard-probe";
       area.style.cssText = "position:fixed;top:0;left:0;width:200px;height:40px;z-index:9999";
       document.body.appendChild(area);
       return area;`,
    );
    await field.click();
    await field.sendKeys(Key.chord(Key.CONTROL, "v"));
    await driver.wait(async () => (await field.getAttribute("value")) !== "", WAIT, "nothing was pasted");
    const copied = await field.getAttribute("value");
    await driver.executeScript(`document.getElementById("clipboard-probe").remove()`);
    assert.equal(copied, SHARE_URL);
  });

  test("opens an option on its timeline at 0:00, stopped", async () => {
    assert.equal(await clickButton("この案の編集タイムラインを見る", 1), true);
    await waitForText("SELECTED PRODUCTION PLAN");
    await waitForText("VISUAL");
    assert.equal(await previewTime(), 0);
    assert.equal(await clickButton("プレビューを再生"), true, "the preview is not stopped");
    assert.equal(await clickButton("プレビューを一時停止"), true);
    await driver.executeScript(`window.scrollTo(0, 0)`);
    await screenshot(driver, "script-workflow-timeline");
  });

  test("plays the preview to the end, stops there and restarts from 0", async () => {
    const clock = async () => {
      const shown = await driver.executeScript(`return document.querySelector(".script-plan-preview__position output").textContent`);
      const [timeMs, durationMs] = [...shown.matchAll(/(\d\d):(\d\d\.\d\d)/g)].map(([, m, s]) => Math.round((Number(m) * 60 + Number(s)) * 1000));
      return { timeMs, durationMs };
    };
    const playing = () => driver.executeScript(`return document.querySelector('[aria-label="プレビューを一時停止"]') !== null`);
    const { durationMs } = await clock();
    assert.ok(durationMs > 20000, `an unlikely plan length ${durationMs}`);
    // The slider's last step lies at most one step before the end; play runs on from there.
    const slider = await driver.findElement({ css: 'input[aria-label="編集後プレビューの再生位置"]' });
    await slider.sendKeys(Key.END);
    await driver.wait(async () => (await clock()).timeMs >= durationMs - 50, WAIT, "the slider did not move the time to its end");
    await pressButton("プレビューを再生");
    await driver.wait(async () => (await clock()).timeMs === durationMs && !(await playing()), WAIT, "playback did not stop at the end");
    await pressButton("プレビューを再生");
    await driver.wait(async () => (await playing()) && (await clock()).timeMs < 3000, WAIT, "play at the end did not restart from 0");
    await driver.wait(async () => (await clock()).timeMs >= 400, WAIT, "the preview did not play");
    await pressButton("プレビューを一時停止");
    await screenshot(driver, "script-workflow-playing");
  });

  test("finds an effect by its stock tag and shows it at its peak", async () => {
    await scrollTo(".script-effect-library");
    const search = await driver.findElement({ css: ".script-effect-library input[type=search]" });
    await search.clear();
    await search.sendKeys("zoom");
    await driver.wait(
      async () => driver.executeScript(`return [...document.querySelectorAll(".script-effect-card strong")].map((n) => n.textContent).join("|")`).then((names) => names === "軽いズーム衝撃"),
      WAIT,
      "the search for zoom did not find the one zoom effect",
    );
    assert.match(await text(), /Envato 1候補/);
    await screenshot(driver, "script-workflow-effects");
    await search.clear();
    await search.sendKeys("紙吹雪");
    await driver.wait(async () => clickButton("この位置で確認"), WAIT, "no confetti card");
    const selected = await driver.executeScript(`return document.querySelector('[aria-label="選択中の要素"]').innerText`);
    assert.match(selected, /紙吹雪/);
    const [start, end] = [...selected.matchAll(/(\d\d):(\d\d\.\d\d)/g)].map(([, m, s]) => (Number(m) * 60 + Number(s)) * 1000);
    assert.ok(Math.abs((await previewTime()) - (start + 0.36 * (end - start))) <= 50, "the time is not at 36 % of the confetti");
    const pieces = await driver.executeScript(`return document.querySelectorAll(".script-plan-preview .script-effect-layer--confetti i").length`);
    assert.equal(pieces, 40);
    await driver.executeScript(`document.querySelector(".script-plan-preview").scrollIntoView({ block: "start" })`);
    await screenshot(driver, "script-workflow-confetti");
  });

  test("opens the storyboard full screen and closes it with Escape and the backdrop", async () => {
    const overflow = () => driver.executeScript(`return document.body.style.overflow`);
    const dialogOpen = () => driver.executeScript(`return document.querySelector('[role="dialog"][aria-label="コンテの全画面表示"]') !== null`);
    await scrollTo(".script-storyboard");
    await screenshot(driver, "script-workflow-storyboard-panel");
    const openBoard = () => driver.executeScript(`document.querySelector(".script-storyboard__open").click()`);
    await openBoard();
    await driver.wait(dialogOpen, WAIT, "the storyboard dialog never opened");
    assert.equal(await overflow(), "hidden");
    await screenshot(driver, "script-workflow-storyboard");
    await driver.actions().sendKeys("\uE00C").perform();
    await driver.wait(async () => !(await dialogOpen()), WAIT, "Escape did not close the dialog");
    assert.equal(await overflow(), "");
    await openBoard();
    await driver.wait(dialogOpen, WAIT);
    // A press on the box keeps it; one on the backdrop around it closes it.
    const box = await driver.findElement({ css: ".script-storyboard-dialog__box" });
    await driver.actions().move({ origin: box, x: 0, y: 0 }).press().release().perform();
    assert.equal(await dialogOpen(), true);
    await driver.actions().move({ x: 6, y: 6 }).press().release().perform();
    await driver.wait(async () => !(await dialogOpen()), WAIT, "the backdrop did not close the dialog");
    assert.equal(await overflow(), "");
  });

  test("lays the cards and the preview out for a narrow window", async () => {
    await driver.manage().window().setRect({ width: 1000, height: 900 });
    assert.equal(await clickButton("別の候補を選ぶ"), true);
    await waitForText("投稿分析から作成した3案");
    const columns = await driver.executeScript(`return getComputedStyle(document.querySelector(".script-options__cards")).gridTemplateColumns.split(" ").length`);
    assert.equal(columns, 1);
    await scrollTo(".script-options__cards");
    await screenshot(driver, "script-workflow-narrow-options");
    assert.equal(await clickButton("この案を選択中"), true);
    await waitForText("SELECTED PRODUCTION PLAN");
    await scrollTo(".script-plan-preview");
    await screenshot(driver, "script-workflow-narrow-preview");
  });
});
