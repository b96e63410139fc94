// Drafts in the real program against the fake project service: a draft with an image (the fake
// records the multipart upload), the final check, a booked slot under scheduled posts, and the
// resend of a platform the fake failed. Run inside scripts/with-test-session.sh, one studio file at
// a time (--test-concurrency=1): the studio files share the session's keyring.

import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { deflateSync } from "node:zlib";
import { By, Key } from "selenium-webdriver";
import { countOf, invoke, pushAnswers, screenshot, startApp, takeLog, waitForPage } from "./harness.mjs";
import { startProjectService } from "../fakes/project_service.mjs";
import { button, hasButton, joinOnly, needsTestSession, openSection, waitForText } from "./studio-support.mjs";

const KEY = "DRFT-2026-SPRG-CAMP";
const PROJECT_ID = "project-drafts";
const FAILURE = "Threadsのアクセストークンが失効しています";

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

// A real PNG of noise, so it does not compress and spans several upload parts.
function noisePng(width, height) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const typed = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(typed));
    return Buffer.concat([head, typed, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < height; y += 1) rows.push(Buffer.from([0]), randomBytes(width * 3));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}



const bodyOf = (record) => JSON.parse(record.body.toString("utf8"));
const header = (record, name) => record.headers.find(([n]) => n.toLowerCase() === name)?.[1];

async function platformStates(driver) {
  return driver.executeScript(`return [...document.querySelectorAll(".tolmira-platforms label")].map((l) => {
    const box = l.querySelector("input");
    return [l.querySelector(".tolmira-platforms__name").textContent, box.checked, box.disabled,
            l.querySelector(".tolmira-platforms__note").textContent];
  });`);
}

describe("studio drafts", needsTestSession, () => {
  let service;
  let app;
  let driver;
  const files = mkdtempSync(path.join(os.tmpdir(), "tolmira-e2e-drafts-"));
  const imagePath = path.join(files, "新歓イベント.png");
  const image = noisePng(420, 300);

  before(async () => {
    writeFileSync(imagePath, image);
    service = await startProjectService({
      keys: { [KEY]: PROJECT_ID },
      acceptAnyKey: false,
      projects: { [PROJECT_ID]: { name: "新歓キャンペーン 2026" } },
      platforms: ["facebook", "instagram", "threads"].map((platform) => ({ platform, connection_status: "ready" })),
      partSizeBytes: 128 * 1024,
      lifetimeMs: 180_000,
    });
    app = await startApp({ env: { TOLMIRA_PROJECT_API_ORIGIN: service.origin } });
    driver = app.driver;
    await waitForPage(driver);
    await joinOnly(driver, KEY);
  });

  after(async () => {
    if (driver) await invoke(driver, "tolmira_leave_project", { projectId: PROJECT_ID }).catch(() => {});
    await app?.stop();
    await service?.close();
    rmSync(files, { recursive: true, force: true });
  });

  test("a new draft with an image is uploaded and saved", async () => {
    await openSection(driver, "下書き");
    await waitForText(driver, "共有下書きはまだありません");
    await button(driver, "＋ 新しい下書き").click();
    await waitForText(driver, "POST EDITOR");
    assert.deepEqual(await platformStates(driver), [
      ["Facebook", true, false, "接続済み"],
      ["Instagram", false, true, "素材を追加すると選択できます"],
      ["Threads", true, false, "接続済み"],
    ]);

    await driver.findElement(By.css(".tolmira-editor input[type=text]")).sendKeys("新歓イベント初日のご案内");
    await driver.findElement(By.css(".tolmira-editor textarea")).sendKeys("  4月7日は学生ホールで新歓イベント！", Key.ENTER, "先着100名に記念品があります。  ");

    await takeLog(driver);
    await pushAnswers(driver, [imagePath]);
    await button(driver, "素材を追加").click();
    await waitForText(driver, "素材を差し替える");
    const [open] = (await takeLog(driver)).filter((entry) => entry.command === "open");
    assert.deepEqual(open.args.options.filters, [
      { name: "画像・動画", extensions: ["jpg", "jpeg", "png", "webp", "mp4", "mov"] },
    ]);
    assert.equal(
      await driver.findElement(By.css(".tolmira-media-picker__status")).getText(),
      `新歓イベント.png（${(image.length / 1048576).toFixed(1)}MB）`,
    );

    // The fake holds the file exactly as it was on disk, sent in parts of the size it asked for.
    const start = service.requests.find((r) => r.method === "POST" && /\/multipart$/.test(r.path));
    assert.ok(start, "the upload was started");
    assert.equal(header(start, "x-content-sha256"), createHash("sha256").update(image).digest("hex"));
    assert.equal(header(start, "x-content-length"), String(image.length));
    assert.equal(header(start, "content-type"), "image/png");
    const parts = service.requests.filter((r) => r.method === "PUT" && /\/parts\/\d+$/.test(r.path));
    assert.equal(parts.length, Math.ceil(image.length / (128 * 1024)));
    assert.ok(Buffer.concat(parts.map((p) => p.body)).equals(image));
    assert.ok(service.requests.some((r) => r.method === "POST" && /\/complete$/.test(r.path)));
    const mediaId = start.path.split("/")[4];

    // With an image attached Instagram can be chosen as well.
    assert.deepEqual((await platformStates(driver))[1], ["Instagram", false, false, "接続済み"]);
    await driver.findElement(By.css(".tolmira-platforms label:nth-child(2) input")).click();
    await driver.findElement(By.css(".tolmira-overrides summary")).click();
    const overrides = await driver.findElements(By.css(".tolmira-overrides textarea"));
    assert.equal(overrides.length, 3);
    // One field per selected platform, in selection order: Facebook, Threads, Instagram.
    await overrides[1].sendKeys("#新歓 #春から大学生");
    await screenshot(driver, "studio-editor-overrides");
    await driver.executeScript("window.scrollTo(0, 0);");
    await screenshot(driver, "studio-editor");

    await button(driver, "共有下書きに保存").click();
    await waitForText(driver, "SHARED DRAFTS");
    const saved = service.requests.filter((r) => r.method === "POST" && r.path === "/v1/student/posts");
    assert.equal(saved.length, 1);
    assert.deepEqual(bodyOf(saved[0]), {
      title: "新歓イベント初日のご案内",
      commonCaption: "4月7日は学生ホールで新歓イベント！\n先着100名に記念品があります。",
      platformOverrides: { threads: "#新歓 #春から大学生" },
      platforms: ["facebook", "threads", "instagram"],
      mediaIds: [decodeURIComponent(mediaId)],
    });
    await waitForText(driver, "新歓イベント初日のご案内");
    const chips = await driver.findElements(By.css(".tolmira-post-list__chip"));
    assert.deepEqual(await Promise.all(chips.map((c) => c.getText())), ["Facebook", "Threads", "Instagram", "素材 1件"]);
  });

  test("the final check books a slot and the post shows under scheduled posts", async () => {
    service.failPlatform("threads", FAILURE);
    await button(driver, "内容を確認して投稿").click();
    await waitForText(driver, "FINAL CHECK");
    const approve = () => driver.findElement(By.css(".tolmira-dialog__actions button:not(.is-quiet)"));
    await driver.findElement(By.xpath("//label[normalize-space(.)='日時を予約']/input")).click();
    const slot = await driver.findElement(By.css(".tolmira-dialog__time input")).getAttribute("value");
    assert.match(slot, /^\d{4}-\d\d-\d\dT\d\d:(00|30)$/);
    const checks = await driver.findElements(By.css(".tolmira-dialog__checks input"));
    assert.equal(checks.length, 4);
    for (const box of checks.slice(0, 3)) await box.click();
    assert.equal(await approve().isEnabled(), false, "all four statements must be confirmed");
    await checks[3].click();
    assert.equal(await approve().getText(), "承認して予約");
    await screenshot(driver, "studio-final-check");

    await approve().click();
    await waitForText(driver, "CENTRAL DELIVERY");
    const [approval] = service.requests.filter((r) => /\/approve$/.test(r.path));
    const sent = bodyOf(approval);
    assert.deepEqual(sent.confirmations, {
      targetsAndContent: true,
      rightsAndConsent: true,
      privacyAndConfidentiality: true,
      prohibitedExpressions: true,
    });
    const [date, time] = slot.split("T");
    const [y, mo, d] = date.split("-").map(Number);
    const [h, mi] = time.split(":").map(Number);
    assert.equal(sent.scheduledAtUtc, new Date(y, mo - 1, d, h, mi).toISOString());
    assert.ok(new Date(sent.scheduledAtUtc).getTime() >= Date.now(), "booked in the future");

    assert.equal(await driver.findElement(By.css(".tolmira-post-list__time strong")).getText(),
      new Date(sent.scheduledAtUtc).toLocaleString("ja-JP"));
    assert.equal(await hasButton(driver, "内容を確認して投稿"), false, "only drafts have the final check");
    assert.equal(await hasButton(driver, "編集"), false);
  });

  test("a platform that failed is resent on its own", async () => {
    const failure = driver.findElement(By.css(".tolmira-post-list__failure"));
    assert.match(await failure.getText(), new RegExp(`^Threads: ${FAILURE}\\s*この投稿先だけ再送$`));
    assert.equal(await driver.findElement(By.css(".tolmira-post-list__status")).getText(), "要確認");
    await screenshot(driver, "studio-scheduled-failed");

    await button(driver, "この投稿先だけ再送").click();
    await driver.wait(
      async () => (await countOf(driver, ".tolmira-post-list__failure")) === 0,
      10000,
      "the failure row stayed",
    );
    const retries = service.requests.filter((r) => /\/retry$/.test(r.path));
    assert.equal(retries.length, 1);
    assert.deepEqual(bodyOf(retries[0]), { platform: "threads" });
    assert.equal(await driver.findElement(By.css(".tolmira-post-list__status")).getText(), "予約済み");
    const chips = await driver.findElements(By.css(".tolmira-post-list__chip"));
    assert.deepEqual(await Promise.all(chips.map((c) => c.getText())), [
      "Facebook · 予約済み",
      "Threads · 予約済み",
      "Instagram · 予約済み",
      "素材 1件",
    ]);
    await screenshot(driver, "studio-scheduled");
  });
});
