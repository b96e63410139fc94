// What the studio shows while the user works, in the real program against the fake project
// service: an upload's file, bytes and bar as the native upload reports its parts, a refused part
// beside the picker, the question before typed or uploaded input is thrown away, the final check
// with the post's caption, texts and picture and its own failures inside it, a sparse post answer,
// and a section that opens at its top. Run inside scripts/with-test-session.sh, one studio file at
// a time (--test-concurrency=1): the studio files share the session's keyring.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { pushAnswers, screenshot, waitForPage } from "./harness.mjs";
import { button, hasButton, needsTestSession, openSection, startJoinedStudio, waitForText } from "./studio-support.mjs";

const KEY = "CHCK-2026-SPRG-CAMP";
const PROJECT_ID = "project-checks";
const PART_SIZE = 256 * 1024;

const alerts = (driver) => driver.executeScript(`return [...document.querySelectorAll('[role="alert"]')].map((a) => a.textContent);`);
const parts = (service) => service.requests.filter((r) => r.method === "PUT" && /\/parts\/\d+$/.test(r.path));
const completes = (service) => service.requests.filter((r) => r.method === "POST" && /\/complete$/.test(r.path));

// The upload's panel as the user reads it, with the bar's filled share of its track.
const uploadPanel = (driver) =>
  driver.executeScript(`
    const panel = document.querySelector(".tolmira-upload");
    if (!panel) return null;
    const bar = panel.querySelector('[role="progressbar"]');
    const fill = bar?.firstElementChild;
    return {
      name: panel.querySelector(".tolmira-upload__name")?.textContent ?? null,
      bytes: panel.querySelector(".tolmira-upload__bytes")?.textContent ?? null,
      failed: panel.classList.contains("tolmira-upload--failed") ? panel.textContent : null,
      share: bar && fill ? fill.getBoundingClientRect().width / bar.getBoundingClientRect().width : null,
      value: bar ? Number(bar.getAttribute("aria-valuenow")) : null,
    };`);

async function openNewDraft(driver) {
  await openSection(driver, "下書き");
  await waitForText(driver, "SHARED DRAFTS");
  await button(driver, "＋ 新しい下書き").click();
  await waitForText(driver, "POST EDITOR");
}

describe("studio checks", needsTestSession, () => {
  let studio;
  let service;
  let driver;
  const files = mkdtempSync(path.join(os.tmpdir(), "tolmira-e2e-checks-"));
  const videoPath = path.join(files, "新歓PV 縦.mp4");
  const picturePath = path.join(files, "ポスター.png");

  before(async () => {
    // A portrait clip of noise (it does not compress, so it spans many parts) and a tall poster.
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "nullsrc=s=360x640:d=4:r=25,geq=random(1)*255:128:128",
      "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", videoPath]);
    execFileSync("convert", ["-size", "300x480", "gradient:#f3b61f-#246bfd", picturePath]);
    studio = await startJoinedStudio({
      key: KEY,
      projectId: PROJECT_ID,
      serviceOptions: {
        projects: { [PROJECT_ID]: { name: "新歓キャンペーン 2026" } },
        platforms: ["facebook", "instagram", "threads"].map((platform) => ({ platform, connection_status: "ready" })),
        partSizeBytes: PART_SIZE,
        partDelayMs: 40,
        lifetimeMs: 300_000,
        maxRequests: 20_000,
      },
    });
    ({ service, driver } = studio);
  });

  after(async () => {
    await studio?.stop();
    rmSync(files, { recursive: true, force: true });
  });

  test("an upload shows its file, the bytes sent of the total and a bar that fills as the parts go up", async () => {
    const size = statSync(videoPath).size;
    assert.ok(size > 12 * PART_SIZE, `the clip spans many parts (${size} bytes)`);
    await openNewDraft(driver);
    // Every figure the native side sends, as the page receives it.
    await driver.executeScript(`
      window.__figures = [];
      window.addEventListener("tolmira:project-media-upload-progress", (event) =>
        window.__figures.push({ at: performance.now(), ...event.detail }));`);
    await pushAnswers(driver, [videoPath]);
    await button(driver, "素材を追加").click();

    // Watched from the page while the parts go up: the share only grows, and the text follows it.
    const seen = [];
    await driver.wait(async () => {
      const panel = await uploadPanel(driver);
      if (panel?.value > 0) seen.push(panel);
      return seen.length >= 3 && seen.at(-1).value >= 30;
    }, 60000, "the bar never moved");
    const middle = seen.at(-1);
    assert.equal(middle.name, "新歓PV 縦.mp4");
    assert.match(middle.bytes, /^\d+(\.\d)?(KB|MB) \/ \d+(\.\d)?MB（\d+%）$/);
    assert.ok(middle.value < 100, "seen before the end");
    assert.ok(Math.abs(middle.share - middle.value / 100) < 0.05, `the bar is drawn at its value (${middle.share} for ${middle.value}%)`);
    const values = seen.map((panel) => panel.value);
    assert.deepEqual(values, [...values].sort((a, b) => a - b), "the bar never goes back");
    assert.equal(await button(driver, "アップロード中…").isEnabled(), false);
    await screenshot(driver, "studio-upload-progress");

    await waitForText(driver, "素材を差し替える", 120000);
    assert.equal(await uploadPanel(driver), null, "the bar leaves when the upload is done");
    assert.equal(await driver.findElement(By.css(".tolmira-media-picker__status")).getText(), `新歓PV 縦.mp4（${(size / 1048576).toFixed(1)}MB）`);
    // The figures reach the page at most ten times a second, the first at 0 and the last at the total.
    const figures = await driver.executeScript("return window.__figures;");
    assert.equal(figures[0].sentBytes, 0);
    assert.deepEqual([figures.at(-1).sentBytes, figures.at(-1).totalBytes], [size, size]);
    assert.ok(figures.every((figure) => figure.totalBytes === size && typeof figure.uploadId === "string"));
    // Counted over the whole upload (arrival times bunch when the page is busy): one a 100 ms at most,
    // beside the first and the last.
    const span = figures.at(-1).at - figures[0].at;
    assert.ok(figures.length <= span / 100 + 2, `${figures.length} figures in ${Math.round(span)} ms`);
    assert.ok(figures.length < parts(service).length, `${figures.length} figures for ${parts(service).length} parts`);
  });

  test("leaving with typed input and an upload asks first; keeping it loses nothing", async () => {
    await driver.findElement(By.css(".tolmira-editor input[type=text]")).sendKeys("新歓PVのお知らせ");
    await button(driver, "一覧へ戻る").click();
    const question = await driver.findElement(By.css('[role="alertdialog"]'));
    assert.match(await question.getText(), /編集中の内容を破棄しますか？[\s\S]*一覧へ戻ると、入力した内容とアップロードした素材は失われます。/);
    assert.equal(await driver.executeScript("return document.activeElement.textContent;"), "編集を続ける");
    await screenshot(driver, "studio-editor-discard-question");
    await button(driver, "編集を続ける").click();
    assert.equal(await driver.findElement(By.css(".tolmira-editor input[type=text]")).getAttribute("value"), "新歓PVのお知らせ");
    assert.equal(await hasButton(driver, "素材を差し替える"), true);

    await button(driver, "一覧へ戻る").click();
    await button(driver, "破棄して一覧へ戻る").click();
    await waitForText(driver, "共有下書きはまだありません");
    assert.equal(service.requests.filter((r) => r.path === "/v1/student/posts" && r.method === "POST").length, 0);

    // An untouched editor leaves at once.
    await button(driver, "＋ 新しい下書き").click();
    await waitForText(driver, "POST EDITOR");
    await button(driver, "一覧へ戻る").click();
    await waitForText(driver, "共有下書きはまだありません");
    assert.equal(await hasButton(driver, "破棄して一覧へ戻る"), false);
  });

  test("a refused part shows its error beside the picker, and an upload left behind leaves nothing on the page", async () => {
    await button(driver, "＋ 新しい下書き").click();
    await waitForText(driver, "POST EDITOR");
    service.script({
      method: "PUT",
      path: /\/parts\/3$/,
      status: 507,
      headers: { "content-type": "application/json" },
      body: { error: { code: "project_storage_limit_reached", message: "full" } },
    });
    // The first clip is stored already (the service would answer "already uploaded"): a new take.
    const copy = path.join(files, "新歓PV 別テイク.mp4");
    const bytes = Buffer.concat([readFileSync(videoPath), Buffer.from("別テイク")]);
    writeFileSync(copy, bytes);
    await pushAnswers(driver, [copy]);
    await button(driver, "素材を追加").click();
    await driver.wait(async () => (await uploadPanel(driver))?.failed, 60000, "the refusal was never shown");
    const panel = await uploadPanel(driver);
    assert.equal(panel.failed, "新歓PV 別テイク.mp4: プロジェクトの保存容量が上限に達しています");
    assert.deepEqual(await alerts(driver), [panel.failed], "shown beside the picker, not in the studio's banner");
    // The picker's box and the refusal sit together in the editor's column.
    const [picker, refusal] = await driver.executeScript(
      `return [".tolmira-media-picker", ".tolmira-upload"].map((css) => document.querySelector(css).getBoundingClientRect().toJSON());`,
    );
    assert.ok(Math.abs(refusal.top - picker.bottom) < 1 && Math.abs(refusal.left - picker.left) < 1, JSON.stringify({ picker, refusal }));
    await screenshot(driver, "studio-upload-refused");
    assert.equal(completes(service).length, 1, "a refused upload is never completed");

    // A new upload, left while its parts go up: once it ends nothing of it shows anywhere.
    const another = path.join(files, "新歓PV 三本目.mp4");
    writeFileSync(another, Buffer.concat([bytes, Buffer.from("三本目")]));
    await pushAnswers(driver, [another]);
    await button(driver, "素材を追加").click();
    await driver.wait(async () => (await uploadPanel(driver))?.value > 0, 60000, "the second upload never started");
    await button(driver, "一覧へ戻る").click();
    assert.match(await driver.findElement(By.css('[role="alertdialog"]')).getText(), /アップロード中の素材は失われます/);
    await button(driver, "破棄して一覧へ戻る").click();
    await waitForText(driver, "SHARED DRAFTS");
    await driver.wait(() => completes(service).length === 2, 120000, "the left upload never ended");
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(await uploadPanel(driver), null);
    assert.deepEqual(await alerts(driver), []);
  });

  test("the final check shows the caption, each platform's text and the picture, and its failures inside it", async () => {
    await button(driver, "＋ 新しい下書き").click();
    await waitForText(driver, "POST EDITOR");
    await driver.findElement(By.css(".tolmira-editor input[type=text]")).sendKeys("ポスター掲示のお知らせ");
    await driver.findElement(By.css(".tolmira-editor textarea")).sendKeys("学生ホールにポスターを掲示しました。");
    await pushAnswers(driver, [picturePath]);
    await button(driver, "素材を追加").click();
    await waitForText(driver, "素材を差し替える", 60000);
    await driver.findElement(By.css(".tolmira-overrides summary")).click();
    const overrides = await driver.findElements(By.css(".tolmira-overrides textarea"));
    await overrides[1].sendKeys("#新歓 ポスター掲示中");
    await button(driver, "共有下書きに保存").click();
    await waitForText(driver, "ポスター掲示のお知らせ");

    await button(driver, "内容を確認して投稿").click();
    await waitForText(driver, "FINAL CHECK");
    const dialog = await driver.findElement(By.css('[role="dialog"]'));
    // Below the eyebrow, heading and title: the caption, the platforms with their texts, the picture.
    const order = await driver.executeScript(
      `return [...document.querySelector(".tolmira-dialog__panel").children].slice(0, 4).map((e) => e.className || e.tagName);`,
    );
    assert.deepEqual(order, ["tolmira-studio__eyebrow", "H2", "tolmira-dialog__post", "tolmira-dialog__review"]);
    const review = await driver.findElement(By.css(".tolmira-dialog__review")).getText();
    assert.match(review, /共通の投稿本文\s*学生ホールにポスターを掲示しました。\s*投稿先/);
    assert.match(review, /投稿先\s*Facebook\s*学生ホールにポスターを掲示しました。\s*Threads\s*#新歓 ポスター掲示中\s*画像・動画/);
    const picture = await driver.wait(
      () =>
        driver.executeScript(`
          const image = document.querySelector(".tolmira-dialog__media img");
          if (!image || !image.complete || image.naturalWidth === 0) return null;
          const box = image.getBoundingClientRect(), panel = document.querySelector(".tolmira-dialog__panel").getBoundingClientRect();
          return { natural: [image.naturalWidth, image.naturalHeight], box: box.toJSON(), panel: panel.toJSON(), alt: image.alt };`),
      30000,
      "the picture was never drawn",
    );
    assert.deepEqual(picture.natural, [300, 480]);
    assert.equal(picture.alt, "\u2068ポスター.png\u2069");
    assert.ok(picture.box.left >= picture.panel.left && picture.box.right <= picture.panel.right, JSON.stringify(picture));
    assert.ok(picture.box.height > 100 && picture.box.height <= 241, `the picture is fitted (${picture.box.height} px high)`);
    await screenshot(driver, "studio-final-check-review");

    // A typed 18:15 is refused before anything is sent, inside the dialog.
    await driver.findElement(By.xpath("//label[normalize-space(.)='日時を予約']/input")).click();
    const time = await driver.findElement(By.css(".tolmira-dialog__time input"));
    const slot = await time.getAttribute("value");
    const offGrid = `${slot.slice(0, 11)}18:15`;
    await driver.executeScript(
      `const input = arguments[0];
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, arguments[1]);
       input.dispatchEvent(new Event("input", { bubbles: true }));`,
      time,
      offGrid,
    );
    assert.equal(await time.getAttribute("value"), offGrid);
    for (const box of await driver.findElements(By.css(".tolmira-dialog__checks input"))) await box.click();
    const approvals = () => service.requests.filter((r) => /\/approve$/.test(r.path)).length;
    await button(driver, "承認して予約").click();
    const alert = await driver.wait(async () => {
      const found = await dialog.findElements(By.css('[role="alert"]'));
      return found[0];
    }, 10000, "no alert in the dialog");
    assert.equal(await alert.getText(), "予約時刻は00分または30分を選んでください");
    assert.equal(approvals(), 0, "nothing was sent");
    const inside = await driver.executeScript(
      `const a = arguments[0].getBoundingClientRect(), p = document.querySelector(".tolmira-dialog__panel").getBoundingClientRect();
       return a.width > 0 && a.top >= p.top && a.bottom <= p.bottom + 0.5 && a.left >= p.left && a.right <= p.right;`,
      alert,
    );
    assert.equal(inside, true, "the failure is shown inside the dialog's panel");
    assert.deepEqual(await alerts(driver), ["予約時刻は00分または30分を選んでください"], "and nowhere behind it");
    await screenshot(driver, "studio-final-check-slot");

    // A refusal of the service goes inside the dialog too.
    await driver.executeScript(
      `const input = arguments[0];
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, arguments[1]);
       input.dispatchEvent(new Event("input", { bubbles: true }));`,
      time,
      "2099-12-31T12:00",
    );
    assert.equal((await dialog.findElements(By.css('[role="alert"]'))).length, 0, "a new time takes the old reason away");
    await button(driver, "承認して予約").click();
    await driver.wait(async () => (await dialog.findElements(By.css('[role="alert"]'))).length > 0, 10000);
    assert.equal(await dialog.findElement(By.css('[role="alert"]')).getText(), "プロジェクト運用期間内の時刻を選んでください");
    assert.equal(approvals(), 1);
    await button(driver, "戻る").click();
    assert.deepEqual(await alerts(driver), [], "the dialog's failures leave with it");
  });

  test("a sparse post answer shows its missing fields as missing", async () => {
    service.posts.get(PROJECT_ID).push({ id: "post-sparse", status: "draft", targets: [{ platform: "threads" }] });
    // The studio asks for the posts when the project opens.
    await driver.navigate().refresh();
    await waitForPage(driver);
    await waitForText(driver, "ACTIVE PROJECT");
    await openSection(driver, "下書き");
    await waitForText(driver, "下書き");
    const card = await driver.wait(
      () => driver.executeScript(`return [...document.querySelectorAll(".tolmira-post-list__card")].find((c) => !c.querySelector("h2"))?.innerText ?? null;`),
      10000,
    );
    assert.doesNotMatch(card, /undefined|NaN|v ·|· $/m, card);
    assert.match(card, /^下書き\s+—/);
  });

  test("a section opens at its top", async () => {
    await driver.executeScript("document.body.style.minHeight = '3000px'; window.scrollTo(0, 600);");
    assert.ok((await driver.executeScript("return window.scrollY;")) > 0);
    await openSection(driver, "共有素材");
    await waitForText(driver, "共有素材");
    assert.equal(await driver.executeScript("return window.scrollY;"), 0);
    const heading = await driver.executeScript(`return document.querySelector(".tolmira-view-heading").getBoundingClientRect().top;`);
    assert.ok(heading >= 0 && heading < 300, `the heading is in sight (${heading})`);
    await driver.executeScript("document.body.style.minHeight = '';");
  });

});
