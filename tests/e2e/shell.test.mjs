// The shell in a real window: page, bridge, permission set, dialogs and the link-click opener.

import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { POLL_MS, appOrigin, invoke, pushAnswers, screenshot, startApp, takeLog, waitForPage } from "./harness.mjs";

describe("desktop shell", () => {
  let app;
  let driver;

  before(async () => {
    app = await startApp();
    driver = app.driver;
    await waitForPage(driver);
  });
  after(async () => app?.stop());

  test("the main window renders the embedded page on the app origin", async () => {
    const url = await driver.getCurrentUrl();
    assert.ok(url.startsWith(`${appOrigin}/`), url);
    const label = await driver.executeScript("return window.__TOLMIRA__.windowLabel");
    assert.equal(label, "main");
    // Scripts and style sheets arrive with their types, so the page is styled, not only scripted.
    const types = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const css = document.querySelector("link[rel=stylesheet]").href;
      const js = document.querySelector("script[type=module]").src;
      Promise.all([css, js, "/no-such-file"].map((u) => fetch(u).then((r) => r.status + " " + r.headers.get("content-type"))))
        .then(done, (e) => done(String(e)));`);
    assert.deepEqual(types, ["200 text/css", "200 text/javascript", "404 text/plain"]);
    await driver.wait(async () => driver.executeScript(`return (document.getElementById("root").innerText || "").trim() !== ""`), 10000);
    const file = await screenshot(driver, "main-window");
    assert.ok(existsSync(file) && statSync(file).size > 1000);
  });

  test("web storage and Web Crypto are available to the page", async () => {
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      localStorage.setItem("e2e", "1");
      crypto.subtle.digest("SHA-256", new TextEncoder().encode("x"))
        .then((d) => done({ secure: isSecureContext, stored: localStorage.getItem("e2e"), bytes: d.byteLength }),
              (e) => done({ error: String(e) }));`);
    assert.deepEqual(result, { secure: true, stored: "1", bytes: 32 });
  });

  test("the automation build hands the page the tests' poll period", async () => {
    assert.equal(await driver.executeScript("return window.__TOLMIRA_POLL_MS__"), POLL_MS);
  });

  test("a shell command makes the round trip", async () => {
    assert.deepEqual(await invoke(driver, "plugin:app|name"), { ok: true, value: "TOLMIRA Studio" });
    assert.deepEqual(await invoke(driver, "plugin:window|get_all_windows"), { ok: true, value: ["main"] });
  });

  test("an unknown command is refused by name", async () => {
    assert.deepEqual(await invoke(driver, "no_such_command", { a: 1 }), {
      ok: false,
      error: "Command no_such_command not found",
    });
  });

  test("a program command makes the round trip through the command table", async () => {
    // The run has a private, empty keyring: no project joined yet.
    assert.deepEqual(await invoke(driver, "tolmira_project_sessions"), { ok: true, value: [] });
    assert.deepEqual(await invoke(driver, "tolmira_leave_project", {}), {
      ok: false,
      error:
        "invalid args `projectId` for command `tolmira_leave_project`: command tolmira_leave_project missing required key projectId",
    });
  });

  test("files dropped on the window reach the page as local paths", async () => {
    const paths = ["/tmp/drop test/素材 写真.png", "/tmp/plain.mp4"];
    // A file URI of another host names a file over there, not the local file of that path.
    const uris = [pathToFileURL(paths[0]).href, "https://example.com/not-a-file.png", "file://evil.example/etc/passwd",
      "file://localhost/tmp/kept.mp4", pathToFileURL(paths[1]).href];
    assert.ok(uris[0].includes("%20") && uris[0].includes("%E7%B4%A0"), uris[0]);
    const detail = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.addEventListener("tolmira:file-drop", (event) => done(event.detail), { once: true });
       window.__TOLMIRA__.invoke("plugin:automation|drop_uris", { uris: arguments[0] })
         .catch((error) => done({ error: String(error) }));`,
      uris,
    );
    // Only local files become paths, decoded and in the order dropped.
    assert.deepEqual(detail, { paths: [paths[0], "/tmp/kept.mp4", paths[1]] });
  });

  test("shell commands outside the permission set are refused", async () => {
    for (const name of ["plugin:dialog|ask", "plugin:shell|execute", "plugin:fs|read_file"]) {
      const result = await invoke(driver, name, { message: "x" });
      assert.equal(result.ok, false, name);
      assert.equal(result.error, `${name} not allowed on window "main"`);
    }
    const unsupported = await invoke(driver, "plugin:menu|new");
    assert.equal(unsupported.ok, false);
    assert.equal(unsupported.error, "plugin:menu|new is not supported by this shell");
  });

  test("arguments of the wrong type are refused and the program keeps running", async () => {
    for (const [name, args] of [
      ["plugin:window|show", { label: 5 }],
      ["plugin:window|set_focus", { label: ["main"] }],
      ["plugin:event|emit_to", { target: { kind: "AnyLabel", label: 7 }, event: "e2e" }],
      ["plugin:event|emit_to", { target: 3, event: "e2e" }],
      ["plugin:http|fetch", { clientConfig: { url: 5, method: "GET" } }],
      ["plugin:http|fetch", { clientConfig: { url: "https://evil.test/", method: ["GET"] } }],
      ["plugin:opener|open_url", { url: 5 }],
      // One address smuggling another past a line break, and others with control characters.
      ["plugin:opener|open_url", { url: "http://x\nfile:///etc/passwd" }],
      ["plugin:opener|open_url", { url: "https://example.com/\r\nfile:///etc/passwd" }],
      ["plugin:opener|open_url", { url: "https://example.com/\u0000.pdf" }],
    ]) {
      const result = await invoke(driver, name, args);
      assert.equal(result.ok, false, `${name} ${JSON.stringify(args)}`);
      assert.equal(typeof result.error, "string");
    }
    assert.deepEqual(await invoke(driver, "plugin:app|name"), { ok: true, value: "TOLMIRA Studio" });
  });

  test("emit_to reaches the window named by a target object", async () => {
    const detail = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.addEventListener("tolmira:event", (event) => done(event.detail), { once: true });
      window.__TOLMIRA__.invoke("plugin:event|emit_to", { target: { kind: "AnyLabel", label: "main" }, event: "e2e", payload: 1 })
        .catch((error) => done({ error: String(error) }));`);
    assert.deepEqual(detail, { event: "e2e", payload: 1 });
  });

  test("new windows only by valid, unused labels on the app origin", async () => {
    const create = (options) => invoke(driver, "plugin:webview|create_webview_window", { options });
    for (const options of [
      { label: "bad label", url: "index.html" },
      { label: "main", url: "index.html" },
      { label: "ai-chat-x", url: "https://evil.test/" },
      { label: "ai-chat-x", url: "//evil.test/index.html" },
    ]) {
      const result = await create(options);
      assert.equal(result.ok, false, JSON.stringify(options));
    }
    const made = await create({ label: "ai-chat-acme", url: "index.html?window=ai-chat&root=%2Fr&account=acme", title: "AI" });
    assert.deepEqual(made, { ok: true, value: null });
    assert.deepEqual(await invoke(driver, "plugin:window|get_all_windows"), { ok: true, value: ["ai-chat-acme", "main"] });
    assert.deepEqual(await invoke(driver, "plugin:window|set_focus", { label: "ai-chat-acme" }), { ok: true, value: null });
    // window.open creates nothing, on the app origin or off it.
    const opened = await driver.executeScript(
      `return [window.open("index.html?window=ai-chat"), window.open("https://example.com/")].map((w) => w === null);`,
    );
    assert.deepEqual(opened, [true, true]);
    assert.deepEqual(await invoke(driver, "plugin:window|get_all_windows"), { ok: true, value: ["ai-chat-acme", "main"] });
  });

  test("HTTP fetch is scoped to the orchestrator origin", async () => {
    const result = await invoke(driver, "plugin:http|fetch", {
      clientConfig: { method: "GET", url: "https://evil.test/v1/x", headers: [] },
    });
    assert.equal(result.ok, false);
    assert.equal(result.error, "url not allowed on the configured scope: https://evil.test/v1/x");
  });

  test("alert returns at once and confirm resolves to the answer", async () => {
    await takeLog(driver);
    const alerted = await driver.executeScript(`return window.alert("お知らせ") === undefined;`);
    assert.equal(alerted, true);
    await pushAnswers(driver, [true]);
    const answers = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const first = window.confirm("続けますか?");
      const isPromise = first instanceof Promise;
      first.then((a) => window.confirm("もう一度?").then((b) => done({ isPromise, a, b })));`);
    assert.deepEqual(answers, { isPromise: true, a: true, b: false });
    const log = await takeLog(driver);
    assert.deepEqual(
      log.map((e) => [e.command, e.args.message]),
      [["message", "お知らせ"], ["confirm", "続けますか?"], ["confirm", "もう一度?"]],
    );
  });

  test("link clicks reach the opener as the rules say", async () => {
    await driver.executeScript(`
      document.body.insertAdjacentHTML("beforeend", \`
        <div style="position:fixed;top:0;left:0;z-index:99999;background:#fff">
          <a id="l-blank" href="https://example.com/blank" target="_blank">blank</a>
          <a id="l-ftp" href="ftp://example.com/x" target="_blank">ftp</a>
          <a id="l-mail" href="mailto:team@example.com">mail</a>
          <a id="l-plain" href="https://example.com/plain">plain</a>
          <a href="https://example.com/nested" target="_blank"><span id="l-nested">nested</span></a>
          <a id="l-shift" href="https://example.com/shift">shift</a>
          <a id="l-tel" href="tel:+81-3-0000-0000" target="_blank">tel</a>
          <a id="l-nohref" target="_blank">no address</a>
          <a id="l-handled" href="https://example.com/handled" target="_blank">handled</a>
        </div>\`);
      document.getElementById("l-handled").addEventListener("click", (event) => event.preventDefault());`);
    await takeLog(driver);
    const opened = async () => (await takeLog(driver)).filter((e) => e.command === "open_url").map((e) => e.args.url);
    const settle = () => driver.sleep(300);

    await driver.findElement(By.id("l-blank")).click();
    await settle();
    assert.deepEqual(await opened(), ["https://example.com/blank"]);

    // WebKitWebDriver does not carry a held Alt into the click event, so this click is synthesized.
    await driver.executeScript(`document.getElementById("l-blank").dispatchEvent(
      new MouseEvent("click", { bubbles: true, cancelable: true, composed: true, button: 0, altKey: true }));`);
    await settle();
    assert.deepEqual(await opened(), []);

    await driver.findElement(By.id("l-ftp")).click();
    await settle();
    assert.deepEqual(await opened(), []);

    // Synthesized clicks for what the driver cannot hold or press.
    for (const [id, init, expected] of [
      ["l-nested", {}, ["https://example.com/nested"]],
      ["l-tel", {}, ["tel:+81-3-0000-0000"]],
      ["l-shift", { shiftKey: true }, ["https://example.com/shift"]],
      ["l-blank", { metaKey: true }, []],
      ["l-blank", { button: 1 }, []],
      ["l-nohref", {}, []],
      ["l-handled", {}, []],
    ]) {
      await driver.executeScript(
        `document.getElementById(arguments[0]).dispatchEvent(
           new MouseEvent("click", { bubbles: true, cancelable: true, composed: true, button: 0, ...arguments[1] }));`,
        id,
        init,
      );
      await settle();
      assert.deepEqual(await opened(), expected, `${id} ${JSON.stringify(init)}`);
    }

    const ctrl = driver.actions({ async: true });
    await ctrl.keyDown(Key.CONTROL).click(driver.findElement(By.id("l-mail"))).keyUp(Key.CONTROL).perform();
    await settle();
    assert.deepEqual(await opened(), ["mailto:team@example.com"]);

    // A plain click would leave the app origin: the window stays, the system gets the address.
    await driver.findElement(By.id("l-plain")).click();
    await settle();
    assert.deepEqual(await opened(), ["https://example.com/plain"]);
    assert.ok((await driver.getCurrentUrl()).startsWith(`${appOrigin}/`));
    await screenshot(driver, "after-links");
  });

  test("style sheets and fonts come only from the app and the web-font service", async () => {
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const blocked = [];
      document.addEventListener("securitypolicyviolation", (e) => blocked.push(e.blockedURI));
      let settled = 0;
      const finish = () => done({ own, blocked, policy: document.querySelector("meta[http-equiv=Content-Security-Policy]")?.content });
      for (const href of ["https://evil.test/x.css", "https://fonts.googleapis.com/css2?family=Noto+Sans+JP:wght@400"]) {
        const link = document.createElement("link");
        link.rel = "stylesheet";
        link.href = href;
        // Both links have ended (loaded, refused or failed) and the refusal has been told: then
        // nothing more is coming, save a violation told a moment later, which the next task sees.
        link.onload = link.onerror = () => ++settled === 2 && blocked.length > 0 && setTimeout(finish, 50);
        document.head.append(link);
      }
      const own = [...document.styleSheets].some((sheet) => sheet.href && sheet.href.startsWith(location.origin) && sheet.cssRules.length > 0);
      setTimeout(finish, 1500);`);
    assert.equal(result.own, true, "the app's own style sheet applies");
    assert.deepEqual(result.blocked, ["https://evil.test/x.css"]);
    assert.match(result.policy, /^style-src 'self' 'unsafe-inline' https:\/\/fonts\.googleapis\.com; font-src /);
  });

  describe("a page download", () => {
    let folder;
    before(() => { folder = mkdtempSync(path.join(os.tmpdir(), "tolmira-e2e-download-")); });
    after(() => rmSync(folder, { recursive: true, force: true }));

    // Offers `text` as `name` the way the editor's export does: a blob link with a download name.
    const offer = (text, name) => driver.executeScript(`
      const url = URL.createObjectURL(new Blob([arguments[0]], { type: "application/json" }));
      const link = document.createElement("a");
      link.href = url; link.download = arguments[1];
      document.body.append(link); link.click(); link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);`, text, name);

    async function ended() {
      let entries = [];
      await driver.wait(async () => {
        entries.push(...(await takeLog(driver)).filter((entry) => entry.plugin === "download"));
        return entries.some((entry) => entry.command === "ended");
      }, 20000);
      return entries;
    }

    test("goes where the save dialog says, replacing the file there whole", async () => {
      const target = path.join(folder, "blueprint.json");
      writeFileSync(target, "old content");
      await pushAnswers(driver, [target]);
      await offer('{"exported":true}', "teacher-blueprint.json");
      const log = await ended();
      assert.deepEqual(log.map((entry) => entry.command), ["choose", "ended"]);
      assert.equal(log[0].args.suggestedName, "teacher-blueprint.json");
      assert.deepEqual(log[1].args, { destination: target, error: null });
      assert.equal(readFileSync(target, "utf8"), '{"exported":true}');
      assert.deepEqual(readdirSync(folder), ["blueprint.json"]);
    });

    test("cancelled in the dialog, it writes nothing", async () => {
      await pushAnswers(driver, [null]);
      await offer("never", "cancelled.json");
      await driver.wait(async () => (await takeLog(driver)).some((entry) => entry.plugin === "download"), 20000);
      await driver.sleep(500);
      assert.deepEqual(readdirSync(folder), ["blueprint.json"]);
      assert.equal(readFileSync(path.join(folder, "blueprint.json"), "utf8"), '{"exported":true}');
    });

    test("into a folder that does not exist, it fails and says so", async () => {
      const target = path.join(folder, "missing", "out.json");
      await pushAnswers(driver, [target]);
      await offer("x", "out.json");
      const log = await ended();
      const end = log.find((entry) => entry.command === "ended");
      assert.equal(end.args.destination, target);
      assert.equal(end.args.error, "No such file or directory (os error 2)");
      assert.equal(existsSync(path.dirname(target)), false);
    });
  });
});
