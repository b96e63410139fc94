// The page's window routing in the real window: one page, three roots chosen by `window`.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { appOrigin, screenshot, startApp, waitForPage } from "./harness.mjs";

describe("web routing", () => {
  let app;
  let driver;

  before(async () => {
    app = await startApp();
    driver = app.driver;
    await waitForPage(driver);
  });
  after(async () => app?.stop());

  const mounted = () =>
    driver.executeScript(`
      const root = document.getElementById("root");
      return {
        kind: root.dataset.windowKind ?? null,
        children: root.childElementCount,
        guard: !!root.querySelector('pre[role="alert"]'),
        lang: document.documentElement.lang,
        title: document.title,
      };`);

  test("the main window mounts the studio workspace", async () => {
    const state = await mounted();
    assert.deepEqual(state, { kind: "main", children: state.children, guard: false, lang: "ja", title: "TOLMIRA Studio" });
    assert.ok(state.children > 0);
    // Every element of the studio (its loading and join screens included) carries a "tolmira-" class.
    const classes = await driver.executeScript(`return document.getElementById("root").firstElementChild.className`);
    assert.match(String(classes), /(^|\s)tolmira-/);
  });

  test("the main style sheet applies", async () => {
    const look = await driver.executeScript(`return {
      background: getComputedStyle(document.body).backgroundColor,
      signal: getComputedStyle(document.documentElement).getPropertyValue("--signal").trim(),
    };`);
    assert.deepEqual(look, { background: "rgb(238, 241, 239)", signal: "#255ff4" });
  });

  for (const [query, kind] of [
    ["?window=ai-chat&root=%2Ftmp&account=acme", "ai-chat"],
    ["?window=template-editor&root=%2Ftmp&account=acme", "template-editor"],
    ["?window=AI-CHAT", "main"],
  ]) {
    test(`${query} mounts the ${kind} root`, async () => {
      await driver.get(`${appOrigin}/index.html${query}`);
      await waitForPage(driver);
      const state = await mounted();
      assert.equal(state.kind, kind);
      assert.equal(state.guard, false, "the start-up guard reported a failure");
      // The root's own content, the lazily loaded editor chunk included, before the picture.
      await driver.wait(async () => driver.executeScript(`return (document.getElementById("root").innerText || "").trim() !== ""`), 10000);
      await screenshot(driver, `routing-${kind}`);
    });
  }

  test("a module that fails to load shows the start-up guard's message", async () => {
    await driver.get(`${appOrigin}/index.html`);
    await waitForPage(driver);
    // Let the studio settle on its join screen first: emptying the root under a render still in
    // flight makes the component library fail, which the guard would report instead.
    await driver.wait(async () => driver.executeScript('return document.querySelector(".tolmira-join:not(.tolmira-join--loading)") !== null'), 10000);
    // A failed script load reaches the guard's capture listener like a failed main module would.
    const text = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const root = document.getElementById("root");
      root.replaceChildren();
      const script = document.createElement("script");
      script.type = "module";
      script.src = "/assets/missing-module.js";
      document.head.append(script);
      // The failure screen ends with the missing file's address.
      const deadline = Date.now() + 5000;
      const check = () => root.textContent.endsWith("missing-module.js") || Date.now() > deadline ? done(root.textContent) : setTimeout(check, 20);
      check();`);
    assert.equal(
      text,
      `アプリの起動に失敗しました。\n必要な画面ファイルを読み込めませんでした。\n\n${appOrigin}/assets/missing-module.js`,
    );
  });
});
