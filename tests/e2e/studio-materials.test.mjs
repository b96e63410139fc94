// Shared materials and analytics in the real program against the fake project service: the list,
// a save to a chosen path (the file holds the fake's bytes), failed saves that keep the old file
// and show the error, and the analytics facts and suggestions. Run inside
// scripts/with-test-session.sh, one studio file at a time (--test-concurrency=1): the studio files
// share the session's keyring.

import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { invoke, pushAnswers, screenshot, startApp, takeLog, waitForPage } from "./harness.mjs";
import { startProjectService } from "../fakes/project_service.mjs";
import { cutShort } from "../fakes/transfer_failures.mjs";
import { button, joinOnly, needsTestSession, openSection, waitForText } from "./studio-support.mjs";

const KEY = "MTRL-2026-SPRG-CAMP";
const PROJECT_ID = "project-materials";

const MATERIALS = [
  { id: "m-logo", fileName: "ブランドロゴ.png", contentType: "image/png", bytes: randomBytes(1536), source: "company" },
  { id: "m-clip", fileName: "店舗紹介.mp4", contentType: "video/mp4", bytes: randomBytes(1_572_864), source: "student" },
  { id: "m-guide", fileName: "投稿ガイドライン.pdf", contentType: "application/pdf", bytes: randomBytes(4000), source: "generated" },
];

const ANALYTICS = {
  snapshots: [
    { id: "s0", kind: "account_sync", platform: "facebook", observedAt: "2026-03-20T03:15:00Z", facts: { value: {} } },
    {
      id: "s1",
      kind: "history_import",
      platform: "facebook",
      observedAt: "2026-03-19T00:00:00Z",
      facts: { value: { message: "新歓イベントのお知らせ", like_count: 42, comments_count: 0 } },
    },
    {
      id: "s2",
      kind: "history_import",
      platform: "instagram",
      observedAt: "2026-03-18T00:00:00Z",
      facts: { value: { caption: "春の店舗ツアー", like_count: 128, comments_count: 9 } },
    },
    { id: "s3", kind: "history_import", platform: "facebook", observedAt: "2026-03-17T00:00:00Z", facts: { value: {} } },
  ],
  suggestions: [
    {
      id: "g1",
      generatedAt: "2026-03-20T04:00:00Z",
      inference: { summary: "写真付きの投稿はテキストのみの投稿より反応が多い傾向です。次回も店舗写真を添えましょう。" },
    },
    { id: "g2", generatedAt: "2026-03-20T04:00:00Z", inference: {} },
  ],
};



// Text content rather than WebDriver's rendered text, which WebKit leaves empty for a line cut
// with an ellipsis.
const texts = (driver, css) =>
  driver.executeScript("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());", css);
// Clicked from the page: the list re-renders as saves start and end, which can outdate a handle.
const clickSave = (driver, index) =>
  driver.executeScript('document.querySelectorAll(".tolmira-materials button")[arguments[0]].click();', index);

describe("studio shared materials and analytics", needsTestSession, () => {
  let service;
  let app;
  let driver;
  const files = mkdtempSync(path.join(os.tmpdir(), "tolmira-e2e-materials-"));

  before(async () => {
    service = await startProjectService({
      keys: { [KEY]: PROJECT_ID },
      acceptAnyKey: false,
      projects: { [PROJECT_ID]: { name: "春の店舗プロモーション" } },
      analytics: ANALYTICS,
      lifetimeMs: 180_000,
    });
    for (const material of MATERIALS) service.addMedia({ projectId: PROJECT_ID, ...material });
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

  test("the shared materials are listed", async () => {
    await openSection(driver, "共有素材");
    await waitForText(driver, MATERIALS[2].fileName);
    assert.deepEqual(await texts(driver, ".tolmira-materials__mark"), ["IMG", "MOV", "DOC"]);
    assert.deepEqual(await texts(driver, ".tolmira-materials__name"), MATERIALS.map((m) => m.fileName));
    assert.deepEqual(await texts(driver, ".tolmira-materials__info"), ["2KB · 会社提供", "1.5MB · 学生追加", "4KB · AI生成"]);
    assert.deepEqual(await texts(driver, ".tolmira-materials button"), ["この端末に保存", "この端末に保存", "この端末に保存"]);
    await screenshot(driver, "studio-materials");
  });

  test("a material is saved to the chosen path with the service's bytes", async () => {
    const target = path.join(files, "保存先 ロゴ.png");
    await takeLog(driver);
    await pushAnswers(driver, [target]);
    await clickSave(driver, 0);
    await waitForText(driver, "\u2068ブランドロゴ.png\u2069を保存しました");
    const [save] = (await takeLog(driver)).filter((entry) => entry.command === "save");
    assert.deepEqual(save.args.options, { title: "共有素材を保存", defaultPath: "ブランドロゴ.png" });
    assert.ok(readFileSync(target).equals(MATERIALS[0].bytes));
    assert.ok(service.requests.some((r) => r.method === "GET" && r.path === "/v1/student/media/m-logo/download"));
    await screenshot(driver, "studio-materials-saved");
  });

  test("cancelling the save dialog changes nothing", async () => {
    const before = service.requests.length;
    await pushAnswers(driver, [null]);
    await clickSave(driver, 1);
    await driver.sleep(300);
    assert.equal(service.requests.length, before, "nothing was downloaded");
    assert.deepEqual(await texts(driver, ".tolmira-materials__notice"), ["\u2068ブランドロゴ.png\u2069を保存しました"]);
  });

  for (const { name, answer, shown } of [
    {
      name: "a refused download",
      answer: { status: 404, body: { error: { code: "media_not_found", message: "gone" } } },
      shown: "tolmira_api_error_404",
    },
    {
      name: "a connection lost inside the body",
      answer: { drop: "inside-body", body: randomBytes(50_000) },
      shown: `tolmira_media_download_failed: ${cutShort(100)}`,
    },
  ]) {
    test(`${name} leaves the old file in place and shows the error`, async () => {
      const target = path.join(files, "店舗紹介.mp4");
      const old = Buffer.from("the copy saved last week");
      writeFileSync(target, old);
      service.script({ method: "GET", path: "/v1/student/media/m-clip/download", status: 200, ...answer });
      await pushAnswers(driver, [target]);
      await clickSave(driver, 1);
      // The banner of the previous attempt is still up until this save starts, so wait for this one's text.
      await driver.wait(
        async () => (await texts(driver, ".tolmira-studio__error")).some((text) => text.includes(shown)),
        10000,
        "no error was shown",
      );
      assert.deepEqual(await texts(driver, ".tolmira-studio__error"), [shown]);
      assert.deepEqual(await texts(driver, ".tolmira-materials__notice"), [], "the notice is cleared");
      assert.ok(readFileSync(target).equals(old), "the old file is untouched");
      // The buttons are usable again for the next try.
      await driver.wait(async () => (await texts(driver, ".tolmira-materials button:enabled")).length === 3, 5000);
      await screenshot(driver, `studio-materials-failed-${answer.drop ? "drop" : "404"}`);
    });
  }

  test("the analytics page shows the service's facts and suggestions apart", async () => {
    await openSection(driver, "分析");
    await waitForText(driver, "AIによる改善提案");
    // The report has arrived (the heading above shows before it does).
    await waitForText(driver, "新歓イベントのお知らせ");
    assert.equal(await driver.findElement(By.css(".tolmira-analytics__number")).getText(), "3");
    assert.equal(
      await driver.findElement(By.css(".tolmira-analytics__note")).getText(),
      `最終同期 ${new Date("2026-03-20T03:15:00Z").toLocaleString("ja-JP")}`,
    );
    assert.deepEqual(await texts(driver, ".tolmira-analytics__platform strong"), ["2", "1", "0"]);
    assert.deepEqual(await texts(driver, ".tolmira-analytics__platform span"), ["Facebook", "Instagram", "Threads"]);
    // The heading's bottom margin and the summary's top margin collapse, so only the larger one shows.
    const summaryGap = await driver.executeScript(
      `const heading = document.querySelector(".tolmira-analytics .tolmira-view-heading").getBoundingClientRect();
       return document.querySelector(".tolmira-analytics__summary").getBoundingClientRect().top - heading.bottom;`,
    );
    assert.equal(Math.round(summaryGap), 36);
    assert.deepEqual(await texts(driver, ".tolmira-fact-list__value"), ["新歓イベントのお知らせ", "春の店舗ツアー", "投稿"]);
    assert.deepEqual(await texts(driver, ".tolmira-fact-list__figures"), [
      "いいね 42 · コメント 0",
      "いいね 128 · コメント 9",
      "いいね — · コメント —",
    ]);
    assert.deepEqual(await texts(driver, ".tolmira-inference-list__text"), [
      ANALYTICS.suggestions[0].inference.summary,
      "改善提案を生成しました",
    ]);
    await screenshot(driver, "studio-analytics");
  });
});
