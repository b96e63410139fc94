// The library workspace's orchestrator pieces in the real window, against the loopback fake
// orchestrator: the session button storing a token (a refused one first), the AI chat window
// opened from the launcher and from Ctrl+Shift+K, a message sent and its change undone, and the
// insights view editing the account's knowledge file on disk. One program for the whole file. Run
// it inside scripts/with-test-session.sh (the token lives in the private keyring).

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { startOrchestrator } from "../fakes/orchestrator.mjs";
import { appOrigin, invoke, screenshot } from "./harness.mjs";
import { chooseOption, clearOrchestratorToken, copyFixture, setFieldValue, startLibraryApp } from "./library-support.mjs";
import { button, needsTestSession, waitForText } from "./studio-support.mjs";

const TOKEN = "e2e-orchestrator-token";
const VERSION = "tv-norbia-3";

describe("library workspace and the orchestrator", needsTestSession, () => {
  let library;
  let fake;
  let app;
  let driver;
  let mainWindow;

  // Read in the page: the button renders again as the session settles, and a handle found before
  // such a render is stale by the time its text is asked for.
  const sessionLabel = () =>
    driver.executeScript("return document.querySelector('.central-session__label')?.innerText.trim() ?? '';");
  const windowLabels = async () => (await invoke(driver, "plugin:window|get_all_windows")).value;

  before(async () => {
    clearOrchestratorToken();
    library = copyFixture("library-root");
    fake = await startOrchestrator({ tokens: [TOKEN], lifetimeMs: 600_000 });
    fake.answer("GET", "/v1/accounts/norbia/template", { status: 200, json: { latestVersion: { id: VERSION } } });
    fake.answer("POST", "/v1/accounts/norbia/chat", (request) => {
      const { message, mode } = JSON.parse(request.body.toString("utf8"));
      return mode === "edit"
        ? {
            status: 200,
            json: {
              message: `「${message}」を反映しました。`,
              fileEdits: [{ relativePath: "scenes/intro.json" }, { relativePath: "captions/main.json" }],
              promptEdits: [{ stageId: "render" }],
              commandId: "cmd-42",
            },
          }
        : { status: 200, json: { message: "相談内容を承りました。", fileEdits: [], promptEdits: [], commandId: "cmd-none" } };
    });
    fake.answer("POST", "/v1/workspace-commands/cmd-42/undo", { status: 200, json: { undone: true } });
    app = await startLibraryApp({
      root: library.root,
      env: { TOLMIRA_CENTRAL_API_ORIGIN: fake.origin, TOLMIRA_CENTRAL_API_CA_FILE: fake.caFile },
    });
    driver = app.driver;
    mainWindow = await driver.getWindowHandle();
    const accountSelect = await driver.wait(until.elementLocated(By.css('select[aria-label="運用アカウント"]')), 30000, "the account selector never appeared");
    await chooseOption(driver, accountSelect, "norbia");
    await waitForText(driver, "CURRENT ACCOUNT");
  });
  after(async () => {
    await app?.stop();
    await fake?.close();
    library?.remove();
    clearOrchestratorToken();
  });

  test("the session button refuses an unknown token and stores a good one", async () => {
    await driver.wait(async () => (await sessionLabel()) === "中央API 接続", 10000, "the button did not read 接続");
    await driver.findElement(By.css(".central-session")).click();
    const field = driver.findElement(By.css(".central-session-dialog input[type=password]"));
    assert.equal(await driver.executeScript("return document.activeElement === arguments[0];", field), true);
    assert.equal(await field.getAttribute("placeholder"), "Bearerを除いたトークン");
    await screenshot(driver, "library-session-dialog");

    await field.sendKeys("wrong-token");
    await button(driver, "接続を確認").click();
    await driver.wait(
      async () => (await driver.findElements(By.css(".central-session-dialog__error"))).length > 0,
      10000,
      "no error for a refused token",
    );
    assert.equal(await driver.findElement(By.css(".central-session-dialog__error")).getText(), "中央APIへ接続できませんでした。");
    await screenshot(driver, "library-session-refused");

    await setFieldValue(driver, field, TOKEN);
    await button(driver, "接続を確認").click();
    await driver.wait(async () => (await sessionLabel()) === "中央API 接続済み", 10000, "the button did not read 接続済み");
    assert.equal((await driver.findElements(By.css(".central-session-dialog"))).length, 0, "the dialog closed");
    const sessions = fake.requests.filter((r) => r.path === "/v1/session");
    assert.ok(sessions.some((r) => r.headers.some(([n, v]) => n.toLowerCase() === "authorization" && v === `Bearer ${TOKEN}`)));
    // The token is the keyring's now: a reload still reads connected.
    await driver.navigate().refresh();
    await driver.wait(async () => (await sessionLabel().catch(() => "")) === "中央API 接続済み", 15000);
    await screenshot(driver, "library-session-connected");
  });

  test("the AI chat opens from Ctrl+Shift+K and from the launcher, once per account", async () => {
    assert.deepEqual(await windowLabels(), ["main"]);
    // Ctrl+K alone opens nothing.
    await driver.findElement(By.css("body")).sendKeys(Key.chord(Key.CONTROL, "k"));
    await driver.sleep(500);
    assert.deepEqual(await windowLabels(), ["main"]);

    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("K").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await driver.wait(async () => (await windowLabels()).includes("ai-chat-norbia"), 10000, "the shortcut opened no chat window");
    await driver.findElement(By.css(".ai-chat-launcher__button")).click();
    await driver.sleep(500);
    assert.deepEqual([...(await windowLabels())].sort(), ["ai-chat-norbia", "main"], "the second open focuses the first window");
    assert.equal((await driver.findElements(By.css(".ai-chat-launcher__error"))).length, 0);
  });

  test("the chat window sends a message and undoes the change it made", async () => {
    // The same page in a window the test opens itself, beside the one the launcher made.
    await driver.switchTo().newWindow("window");
    const query = new URLSearchParams({ window: "ai-chat", root: library.root, account: "norbia" });
    await driver.get(`${appOrigin}/index.html?${query}`);
    await waitForText(driver, "中央ワークスペースAI");
    // In the page, as the session label: the form renders again when the chat's state arrives.
    await driver.wait(
      () => driver.executeScript("return document.querySelector('.ai-chat__form textarea')?.disabled === false;"),
      15000,
      "no chat state",
    );
    assert.match(await driver.findElement(By.css(".ai-chat__header")).getAttribute("textContent"), /ノルビア食堂/);

    const input = driver.findElement(By.css(".ai-chat__form textarea"));
    await input.sendKeys("冒頭を短くしたい");
    await button(driver, "送信").click();
    await waitForText(driver, "相談内容を承りました。");
    assert.equal((await driver.findElements(By.css(".ai-chat__undo"))).length, 0, "a reply without edits cannot be undone");

    await button(driver, "編集を許可").click();
    await input.sendKeys("テロップを大きく");
    await button(driver, "送信").click();
    await waitForText(driver, "「テロップを大きく」を反映しました。");
    const detail = driver.findElement(By.xpath("//article[.//button[contains(@class,'ai-chat__undo')]]//p[contains(@class,'ai-chat__detail')]"));
    assert.equal(await detail.getText(), "変更: scenes/intro.json、captions/main.json、prompt:render");
    const chat = fake.requests.filter((r) => r.path === "/v1/accounts/norbia/chat").map((r) => JSON.parse(r.body.toString("utf8")));
    assert.deepEqual(chat, [
      { templateVersionId: VERSION, message: "冒頭を短くしたい", mode: "discuss" },
      { templateVersionId: VERSION, message: "テロップを大きく", mode: "edit" },
    ]);
    await screenshot(driver, "library-ai-chat-sent");

    await button(driver, "この変更を元に戻す").click();
    await waitForText(driver, "（取り消し済み）");
    assert.equal((await driver.findElements(By.css(".ai-chat__undo"))).length, 0);
    assert.ok(fake.requests.some((r) => r.method === "POST" && r.path === "/v1/workspace-commands/cmd-42/undo"));
    const stored = JSON.parse(
      await driver.executeScript("return localStorage.getItem(arguments[0]);", `velmora:ai-chat:norbia:${VERSION}`),
    );
    assert.deepEqual(
      stored.map((m) => m.role),
      ["assistant", "user", "assistant", "user", "assistant"],
    );
    assert.equal(stored.at(-1).undone, true);
    await screenshot(driver, "library-ai-chat-undone");

    // The history comes back with the window.
    await driver.navigate().refresh();
    await waitForText(driver, "（取り消し済み）");
    await driver.close();
    await driver.switchTo().window(mainWindow);
  });

  test("the insights view edits the knowledge file: add, edit, save, and the file on disk changes", async () => {
    const file = path.join(library.root, "accounts", "norbia", "knowledge", "knowledge.json");
    const before = JSON.parse(readFileSync(file, "utf8"));
    await driver.findElement(By.xpath("//button[contains(@class,'nav-item')][contains(.,'投稿分析')]")).click();
    await waitForText(driver, "投稿データを、次の生成へ");
    await waitForText(driver, "EDITABLE KNOWLEDGE");
    const text = await driver.executeScript("return document.querySelector('.insights').innerText;");
    for (const expected of ["148", "212", "87", "分析履歴 2件", "Instagram 公開プロフィール", "保存数は公開APIでは取得できない"]) {
      assert.ok(text.includes(expected), `${expected} is shown`);
    }
    // Only the verified source with an http(s) address is a link.
    const links = await driver.executeScript(
      "return [...document.querySelectorAll('.insights__evidence a')].map((a) => [a.href, a.target, a.rel]);",
    );
    assert.deepEqual(links.map(([href]) => href), ["https://www.instagram.com/norbia.example/"]);
    await screenshot(driver, "library-insights-loaded");

    const audiencesAdd = driver.findElement(
      By.xpath("//div[contains(@class,'insights__list')][.//*[normalize-space(.)='主な対象者']]//button[contains(.,'追加')]"),
    );
    await audiencesAdd.click();
    const third = driver.findElement(By.css('input[aria-label="主な対象者 3"]'));
    assert.equal(await third.getAttribute("value"), "新しい項目");
    const mission = driver.findElement(By.xpath("//*[normalize-space(.)='ブランドミッション']/following::textarea[1]"));
    await mission.sendKeys(Key.END, "夜も。");
    await driver.findElement(By.css('button[aria-label="運用原則 1を削除"]')).click();
    await button(driver, "知見を保存").click();
    await waitForText(driver, "知見ファイルを保存しました。次の台本生成で参照できます。");

    const after = JSON.parse(readFileSync(file, "utf8"));
    assert.deepEqual(after.brand.audiences, [...before.brand.audiences, "新しい項目"]);
    assert.equal(after.brand.mission, `${before.brand.mission}夜も。`);
    assert.deepEqual(after.brand.principles, []);
    assert.notEqual(after.updatedAt, before.updatedAt);
    assert.deepEqual(after.sources, before.sources, "what was not edited stays");
    await screenshot(driver, "library-insights-saved");

    // Editing again clears the notice.
    await third.sendKeys("!");
    assert.equal(
      await driver.executeScript("return document.body.innerText.includes('知見ファイルを保存しました。');"),
      false,
    );
  });

  // A program whose keyring cannot be reached (its session bus address leads nowhere): the failed
  // status read is on the header at once, and in the dialog too.
  test("a status read that fails shows its reason on the header, without opening the dialog", async () => {
    const broken = await startLibraryApp({
      root: library.root,
      env: {
        TOLMIRA_CENTRAL_API_ORIGIN: fake.origin,
        TOLMIRA_CENTRAL_API_CA_FILE: fake.caFile,
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(library.root, "no-session-bus")}`,
      },
    });
    try {
      const d = broken.driver;
      const failed = () => d.findElements(By.css(".central-session.central-session--failed"));
      await d.wait(async () => (await failed()).length > 0, 20000, "the button never showed the failed read");
      await screenshot(d, "library-session-status-failed");
      const line = d.findElement(By.css(".central-session__error"));
      assert.equal(await line.getAttribute("textContent"), "中央APIへ接続できませんでした。");
      // On screen in full, beside the button: not cut short at this width.
      const [width, fullWidth] = await d.executeScript("const e = arguments[0]; return [e.getBoundingClientRect().width, e.scrollWidth];", line);
      assert.ok(width > 0 && Math.ceil(width) >= fullWidth, `the line is shown whole (${width} of ${fullWidth} px)`);
      assert.equal(await d.findElement(By.css(".central-session__label")).getText(), "中央API 接続");
      assert.equal(await d.findElement(By.css(".central-session")).getAttribute("aria-describedby"), await line.getAttribute("id"));
      assert.equal(await line.isDisplayed(), true);

      await d.findElement(By.css(".central-session")).click();
      assert.equal(await d.findElement(By.css(".central-session-dialog__error")).getText(), "中央APIへ接続できませんでした。");
      await screenshot(d, "library-session-status-failed-dialog");
    } finally {
      await broken.stop();
    }
  });
});
