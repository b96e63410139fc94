// Frames inside the app page and the bridge: only the top-level app document reaches it. Hostile
// frames try to run a program command, list the windows and open one, each the three ways a page
// could: the message handler itself, the frame's own bridge object, and the parent's.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { invoke, startApp, waitForPage } from "./harness.mjs";

// What a hostile frame runs; it reports every attempt to the top window.
const ATTACK = String.raw`(async () => {
  const results = {};
  const attempt = async (name, call) => {
    try {
      results[name] = "answered " + JSON.stringify(await call());
    } catch (error) {
      results[name] = "refused " + String(error);
    }
  };
  await attempt("handler", () => window.webkit.messageHandlers.tolmira.postMessage(JSON.stringify([
    "plugin:webview|create_webview_window",
    JSON.stringify({ options: { label: "hostile", url: "index.html" } }),
  ])));
  await attempt("own bridge", () => window.__TOLMIRA__.invoke("tolmira_project_sessions"));
  await attempt("parent bridge", () => window.parent.__TOLMIRA__.invoke("plugin:window|get_all_windows"));
  window.parent.postMessage({ frameProbe: PROBE, results }, "*");
})();`;

const attackFor = (probe) => ATTACK.replace("PROBE", JSON.stringify(probe));
const documentFor = (probe) => `<!doctype html><script>${attackFor(probe)}</script>`;
const attribute = (text) => text.replace(/&/g, "&amp;").replace(/"/g, "&quot;");

describe("frames and the bridge", () => {
  let app;
  let driver;

  before(async () => {
    app = await startApp();
    driver = app.driver;
    await waitForPage(driver);
    await driver.executeScript(`
      window.__frameReports = [];
      window.addEventListener("message", (event) => {
        if (event.data && event.data.frameProbe) window.__frameReports.push(event.data);
      });`);
  });
  after(async () => app?.stop());

  const windows = async () => (await invoke(driver, "plugin:window|get_all_windows")).value;

  test("frames of other documents are never loaded, so their scripts never run", async () => {
    const frames = [
      ["srcdoc, sandboxed", `<iframe sandbox="allow-scripts" srcdoc="${attribute(documentFor("sandboxed srcdoc"))}"></iframe>`],
      ["srcdoc", `<iframe srcdoc="${attribute(documentFor("srcdoc"))}"></iframe>`],
      ["data:", `<iframe src="data:text/html;charset=utf-8,${encodeURIComponent(documentFor("data"))}"></iframe>`],
    ];
    await driver.executeScript(
      `const box = document.createElement("div");
       box.id = "hostile-frames";
       box.innerHTML = arguments[0].map(([, html]) => html).join("");
       const blob = URL.createObjectURL(new Blob([arguments[1]], { type: "text/html" }));
       box.insertAdjacentHTML("beforeend", '<iframe sandbox="allow-scripts" src="' + blob + '"></iframe>');
       document.body.appendChild(box);`,
      frames,
      documentFor("blob"),
    );
    // The frames never load (none fires a load event), so there is no end to wait for: a frame
    // let through would run its few lines and report well within this time.
    await driver.sleep(500);
    assert.deepEqual(await driver.executeScript("return window.__frameReports"), []);
    // The unsandboxed srcdoc frame is still its empty first document: no script of its own.
    const inside = await driver.executeScript(
      `return document.querySelectorAll("#hostile-frames iframe")[1].contentDocument.querySelectorAll("script").length`,
    );
    assert.equal(inside, 0);
    assert.deepEqual(await windows(), ["main"]);
    await driver.executeScript(`document.getElementById("hostile-frames").remove()`);
  });

  test("frames that do run scripts find no bridge of their own", async () => {
    // An empty frame (same origin, about:blank) and an app-origin document in a frame: the top page
    // can run code inside both, as the same origin may.
    await driver.executeScript(`
      const box = document.createElement("div");
      box.id = "own-frames";
      box.innerHTML = '<iframe src="about:blank"></iframe><iframe src="/no-such-page-for-frames"></iframe>';
      document.body.appendChild(box);`);
    await driver.wait(
      () =>
        driver.executeScript(`const frame = document.querySelectorAll("#own-frames iframe")[1];
          return !!frame.contentDocument && frame.contentDocument.readyState === "complete" &&
                 frame.contentWindow.location.href.startsWith("tolmira://localhost/");`),
      10000,
    );
    for (const [index, probe] of [[0, "about:blank"], [1, "same origin"]]) {
      await driver.executeScript(
        `const frame = document.querySelectorAll("#own-frames iframe")[arguments[0]];
         frame.contentWindow.eval(arguments[1]);`,
        index,
        attackFor(probe),
      );
    }
    await driver.wait(() => driver.executeScript("return window.__frameReports.length === 2"), 10000);
    const reports = await driver.executeScript("return window.__frameReports");
    for (const report of reports) {
      // JavaScriptCore's own words for a member looked up on something that is not there.
      assert.equal(report.results.handler,
        "refused TypeError: undefined is not an object (evaluating 'window.webkit.messageHandlers')", report.frameProbe);
      assert.equal(report.results["own bridge"],
        "refused TypeError: undefined is not an object (evaluating 'window.__TOLMIRA__.invoke')", report.frameProbe);
    }
    assert.deepEqual(await windows(), ["main"]);
    // The top document itself still reaches the bridge.
    assert.deepEqual(await invoke(driver, "tolmira_project_sessions"), { ok: true, value: [] });
  });

  test("the page's world holds no message handler at all", async () => {
    const seen = await driver.executeScript(
      `return [typeof window.webkit, !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolmira)]`,
    );
    assert.deepEqual(seen, ["undefined", false]);
  });
});
