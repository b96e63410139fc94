// The project studio's shell in the real program against the fake project service: the join screen
// of a new device, a refused key, a join that lands on home, a restart that keeps the project
// (Secret Service and web storage), and leaving. Run it inside scripts/with-test-session.sh so the
// sessions live in a private, unlocked keyring; run the studio files one at a time
// (--test-concurrency=1): they share that keyring.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { invoke, pushAnswers, screenshot, startApp, takeLog, waitForPage } from "./harness.mjs";
import { startProjectService } from "../fakes/project_service.mjs";
import { button, draftPost, hasButton, needsTestSession, waitForText } from "./studio-support.mjs";

const KEY = "TLMR-2026-SPRG-CAMP";
const PROJECT_ID = "project-spring";
const PROJECT = {
  name: "春の新生活キャンペーン",
  description: "新生活を始める学生に向けて、店舗イベントとオンライン特典を3つのSNSで案内します。",
  starts_at: "2026-03-01T00:00:00Z",
  ends_at: "2026-04-30T14:59:00Z",
};
const STORAGE_KEY = "tolmira:studio:active-project";

const post = (id, status) => draftPost(id, { status });



const storedProject = (driver) => driver.executeScript(`return localStorage.getItem("${STORAGE_KEY}");`);
const text = async (driver, css) => (await driver.findElement(By.css(css)).getText()).trim();

describe("studio shell", needsTestSession, () => {
  let service;
  let app;
  let driver;
  const dataHome = mkdtempSync(path.join(os.tmpdir(), "tolmira-e2e-studio-"));

  const start = async () => {
    app = await startApp({ dataHome, env: { TOLMIRA_PROJECT_API_ORIGIN: service.origin } });
    driver = app.driver;
    await waitForPage(driver);
  };

  before(async () => {
    service = await startProjectService({
      keys: { [KEY]: PROJECT_ID },
      acceptAnyKey: false,
      projects: { [PROJECT_ID]: PROJECT },
      lifetimeMs: 180_000,
    });
    // Two drafts, one booked and one published post; the partial one counts as published too.
    service.posts.set(PROJECT_ID, [
      post("p1", "draft"),
      post("p2", "draft"),
      post("p3", "scheduled"),
      post("p4", "published"),
      post("p5", "partial"),
      post("p6", "failed"),
    ]);
    await start();
    // A keyring left with sessions by another file would hide the join screen.
    const listed = await invoke(driver, "tolmira_project_sessions");
    for (const session of listed.ok ? listed.value : []) {
      await invoke(driver, "tolmira_leave_project", { projectId: session.projectId });
    }
    if (listed.ok && listed.value.length > 0) {
      await driver.navigate().refresh();
      await waitForPage(driver);
    }
  });

  after(async () => {
    await app?.stop();
    await service?.close();
    rmSync(dataHome, { recursive: true, force: true });
  });

  test("a new device sees the join screen", async () => {
    await waitForText(driver, "プロジェクトへ参加");
    assert.match(await text(driver, ".tolmira-join__intro"), /企業から受け取った\s*参加キーで\s*SNS運用を始めます。/);
    assert.equal(await hasButton(driver, "キャンセル"), false, "nothing to cancel back to");
    assert.equal(await button(driver, "このキーで参加").isEnabled(), false);
    assert.equal(await storedProject(driver), null);
    await screenshot(driver, "studio-join");
  });

  test("a malformed key is refused", async () => {
    const field = driver.findElement(By.css(".tolmira-join__key"));
    const terms = driver.findElement(By.css(".tolmira-join__terms input"));
    await terms.click();
    // Grouped and upper-cased as typed; one character short keeps the button disabled.
    await field.sendKeys("tlmr 2026-sprg ca");
    assert.equal(await field.getAttribute("value"), "TLMR-2026-SPRG-CA");
    assert.equal(await button(driver, "このキーで参加").isEnabled(), false);
    // A complete key the company never issued goes out and is refused by the service.
    await field.sendKeys("zz!z");
    assert.equal(await field.getAttribute("value"), "TLMR-2026-SPRG-CAZZ");
    await button(driver, "このキーで参加").click();
    await waitForText(driver, "参加キーが無効か、参加可能期間外です");
    const joins = service.requests.filter((r) => r.path === "/v1/student/join");
    assert.equal(joins.length, 1);
    assert.equal(JSON.parse(joins[0].body.toString("utf8")).key, "TLMR-2026-SPRG-CAZZ");
    assert.deepEqual(await invoke(driver, "tolmira_project_sessions"), { ok: true, value: [] });
    await screenshot(driver, "studio-join-refused");
  });

  test("the right key joins and shows home with the project's name and counts", async () => {
    const field = driver.findElement(By.css(".tolmira-join__key"));
    await field.sendKeys(Key.END, Key.BACK_SPACE.repeat(19), "tlmr2026sprgcamp");
    assert.equal(await field.getAttribute("value"), KEY);
    await button(driver, "このキーで参加").click();
    await waitForText(driver, "ACTIVE PROJECT");

    const join = service.requests.filter((r) => r.path === "/v1/student/join").at(-1);
    assert.deepEqual(JSON.parse(join.body.toString("utf8")), {
      acceptedTerms: true,
      appVersion: "0.1.0",
      key: KEY,
      operatingSystem: "macos",
      termsVersion: "2026-09-04",
    });
    assert.equal(await text(driver, ".tolmira-studio__home h1"), PROJECT.name);
    assert.equal(await text(driver, ".tolmira-studio__description"), PROJECT.description);
    assert.equal(await text(driver, ".tolmira-studio__device-name"), "Device 1");
    const period = await text(driver, ".tolmira-studio__period");
    assert.ok(period.startsWith("運用期間"), period);
    assert.ok(period.includes(new Date(PROJECT.starts_at).toLocaleString("ja-JP")), period);
    // The counts come in after the home shows; on a busy machine that can take a moment.
    const counts = async () => {
      const values = await driver.findElements(By.css(".tolmira-studio__status-value"));
      return Promise.all(values.map((v) => v.getText()));
    };
    const expected = ["2", "1", "2", "集計中"];
    await driver
      .wait(async () => JSON.stringify(await counts()) === JSON.stringify(expected), 15000)
      .catch(() => {});
    assert.deepEqual(await counts(), expected);
    assert.equal(await text(driver, ".tolmira-project-switcher select option:checked"), PROJECT.name);
    assert.equal(await storedProject(driver), PROJECT_ID);
    await screenshot(driver, "studio-home");
  });

  test("restarting the program keeps the project", async () => {
    await app.stop();
    await start();
    await waitForText(driver, "ACTIVE PROJECT");
    assert.equal(await text(driver, ".tolmira-studio__home h1"), PROJECT.name);
    assert.equal(await storedProject(driver), PROJECT_ID);
    // Only one join ever happened: the restart read the stored session, it did not join again.
    assert.equal(service.requests.filter((r) => r.path === "/v1/student/join").length, 2);
  });

  test("leaving asks first and returns to the join screen", async () => {
    await takeLog(driver);
    const confirmText = "この端末をプロジェクトから退出させますか？ローカルの復旧情報も削除されます。";

    await pushAnswers(driver, [false]);
    await button(driver, "この端末をプロジェクトから退出").click();
    let declined = [];
    await driver.wait(async () => (declined = [...declined, ...(await takeLog(driver))]).length > 0, 5000);
    assert.deepEqual(
      declined.map((entry) => [entry.plugin, entry.command, entry.args?.message]),
      [["dialog", "confirm", confirmText]],
    );
    await driver.sleep(300);
    assert.equal(service.requests.filter((r) => r.method === "DELETE").length, 0, "declining sends nothing");
    assert.equal(await text(driver, ".tolmira-studio__home h1"), PROJECT.name);

    await pushAnswers(driver, [true]);
    await button(driver, "この端末をプロジェクトから退出").click();
    await waitForText(driver, "JOIN A PROJECT");
    assert.equal(service.requests.filter((r) => r.method === "DELETE" && r.path === "/v1/student/session").length, 1);
    assert.equal(await hasButton(driver, "キャンセル"), false);
    assert.equal(await storedProject(driver), null);
    assert.deepEqual(await invoke(driver, "tolmira_project_sessions"), { ok: true, value: [] });
  });
});
