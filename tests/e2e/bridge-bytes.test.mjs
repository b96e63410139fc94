// Bodies of bytes through the page bridge, in the real window: the project relay sends a body and
// hands the answer's body back, both as plain arrays of numbers to the page, whatever their size
// and however they travel between the page and the program. Run inside
// scripts/with-test-session.sh (the relay needs a joined project in the session's keyring).

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { invoke, startApp, waitForPage } from "./harness.mjs";
import { startProjectService } from "../fakes/project_service.mjs";
import { joinOnly, needsTestSession } from "./studio-support.mjs";

const KEY = "BYTE-2026-LIST-RLAY";
const PROJECT_ID = "project-bytes";

// Every byte value, then a pattern, `size` bytes in all.
function bodyOf(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = i < 256 ? i : (i * 7 + (i >> 9)) & 255;
  return bytes;
}

describe("bodies of bytes through the bridge", needsTestSession, () => {
  let service;
  let app;
  let driver;

  before(async () => {
    service = await startProjectService({ keys: { [KEY]: PROJECT_ID }, acceptAnyKey: false, lifetimeMs: 120_000 });
    app = await startApp({ env: { TOLMIRA_PROJECT_API_ORIGIN: service.origin } });
    driver = app.driver;
    await waitForPage(driver);
    await joinOnly(driver, KEY);
  });
  after(async () => {
    if (driver) await invoke(driver, "tolmira_leave_project", { projectId: PROJECT_ID }).catch(() => {});
    await app?.stop();
    await service?.close();
  });

  // Sends `sent` and answers `answered`; what the page got back, as the page sees it.
  async function roundTrip(sent, answered) {
    service.script({ method: "POST", path: "/v1/student/bytes", status: 200, body: answered });
    const result = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const byteAt = (i) => (i < 256 ? i : (i * 7 + (i >> 9)) & 255);
       const body = Array.from({ length: arguments[0] }, (_, i) => byteAt(i));
       window.__TOLMIRA__.invoke("tolmira_project_api_request", {
         request: { projectId: arguments[1], path: "/v1/student/bytes", method: "POST", headers: [], body },
       }).then((response) => done({
         ok: true,
         isArray: Array.isArray(response.body),
         plain: response.body.every((b) => typeof b === "number"),
         status: response.status,
         body: response.body,
         // The caller's own array is never changed by the bridge.
         untouched: body.length === arguments[0] && body.every((b, i) => b === byteAt(i)),
       }), (error) => done({ ok: false, error }));`,
      sent.length,
      PROJECT_ID,
    );
    const request = service.requests.at(-1);
    return { result, received: request.body };
  }

  for (const [name, size] of [["a short body stays in the text", 300], ["a long body travels beside it", 300_000]]) {
    test(`${name}; both directions arrive byte for byte`, async () => {
      const sent = bodyOf(size);
      const answered = bodyOf(size + 17).reverse();
      const { result, received } = await roundTrip(sent, answered);
      assert.equal(result.ok, true, JSON.stringify(result.error));
      assert.equal(result.status, 200);
      assert.ok(Buffer.from(received).equals(sent), "the service received the body as sent");
      assert.equal(result.isArray, true);
      assert.equal(result.plain, true);
      assert.equal(result.untouched, true);
      assert.ok(Buffer.from(result.body).equals(answered), "the page received the answer's body as sent");
    });
  }

  // Longer than one piece (8 MiB), a body is posted in pieces and put together once in the program.
  for (const [name, typed] of [["an array of numbers", false], ["a Uint8Array", true]]) {
    test(`a body of several pieces arrives whole, given as ${name}`, async () => {
      const size = 2 * 8 * 1024 * 1024 + 300_001;
      service.script({ method: "POST", path: "/v1/student/pieces", status: 200, body: "fine" });
      const result = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const [size, typed, projectId] = arguments;
         const byteAt = (i) => (i < 256 ? i : (i * 7 + (i >> 9)) & 255);
         const body = typed ? new Uint8Array(size) : new Array(size).fill(0);
         for (let i = 0; i < size; i++) body[i] = byteAt(i);
         window.__TOLMIRA__.invoke("tolmira_project_api_request", {
           request: { projectId, path: "/v1/student/pieces", method: "POST", headers: [], body },
         }).then((response) => done({
           ok: true,
           status: response.status,
           body: response.body,
           untouched: body.length === size && body.every((b, i) => b === byteAt(i)),
         }), (error) => done({ ok: false, error }));`,
        size,
        typed,
        PROJECT_ID,
      );
      assert.equal(result.ok, true, JSON.stringify(result.error));
      assert.equal(result.status, 200);
      assert.deepEqual(result.body, [...Buffer.from("fine")]);
      assert.equal(result.untouched, true);
      const request = service.requests.at(-1);
      assert.equal(request.path, "/v1/student/pieces");
      assert.ok(Buffer.from(request.body).equals(bodyOf(size)), "the service received the body as sent");
      assert.equal((await invoke(driver, "plugin:automation|held_byte_lists")).value, 0, "no piece is left behind");
    });
  }

  // The media server's answer with the write's record breaks off (its connection cut once the head
  // is in, as a process that locks the page out of the server would, or a dropped socket): the
  // write was carried out, so the page gets its answer whole from the app scheme and the service
  // sees one request, not a retry.
  for (const [name, breaking] of [
    ["cut off after its head", "head"],
    ["never reached", "before"],
  ]) {
    test(`a write whose answer bytes the media server cannot deliver (${name}) is reported as carried out`, async () => {
      const record = Buffer.from(JSON.stringify({ id: "post-1", caption: "x".repeat(24 * 1024 * 1024) }));
      service.script({ method: "POST", path: "/v1/student/posts", status: 201, body: record });
      const before = service.requests.length;
      const result = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const [projectId, breaking] = arguments;
         const realFetch = window.fetch;
         const tried = [];
         window.fetch = (url, init) => {
           const address = String(url);
           tried.push(address.startsWith("http://127.0.0.1:") ? "media" : "app");
           if (!address.startsWith("http://127.0.0.1:")) return realFetch(url, init);
           if (breaking === "before") return Promise.reject(new TypeError("Load failed"));
           const control = new AbortController();
           return realFetch(url, { ...init, signal: control.signal }).then((response) => {
             control.abort();
             throw new TypeError("Load failed");
           });
         };
         window.__TOLMIRA__.invoke("tolmira_project_api_request", {
           request: { projectId, path: "/v1/student/posts", method: "POST", headers: [], body: [1, 2, 3] },
         }, { typedBytes: true }).then((response) => {
           window.fetch = realFetch;
           let sum = 0;
           for (const byte of response.body) sum = (sum + byte) % 1000003;
           done({ ok: true, status: response.status, length: response.body.length, sum, tried });
         }, (error) => {
           window.fetch = realFetch;
           done({ ok: false, error, tried });
         });`,
        PROJECT_ID,
        breaking,
      );
      assert.equal(result.ok, true, JSON.stringify(result.error));
      assert.equal(result.status, 201);
      assert.equal(result.length, record.length);
      let sum = 0;
      for (const byte of record) sum = (sum + byte) % 1000003;
      assert.equal(result.sum, sum, "the record arrived byte for byte");
      assert.deepEqual(result.tried, ["media", "app"]);
      assert.equal(service.requests.length - before, 1, "the write was sent once");
      assert.equal((await invoke(driver, "plugin:automation|held_byte_lists")).value, 0, "the delivered list left the store");
    });
  }

  // The page's bridge posts pieces of 8 MiB with the list's length stated; a body without a stated
  // length, or a piece longer than that, is refused without being kept.
  test("a body posted without its length, or a piece longer than a piece, is refused", async () => {
    const held = async () => (await invoke(driver, "plugin:automation|held_byte_lists")).value;
    const before = await held();
    const piece = 8 * 1024 * 1024;
    const statuses = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const piece = arguments[0];
       const post = (url, size, headers) =>
         fetch(url, { method: "POST", body: new Uint8Array(size), headers }).then((r) => r.status, (e) => String(e));
       (async () => {
         const unannounced = await post("/.bridge-bytes", 1000, {});
         const longFirst = await post("/.bridge-bytes", piece + 1, { "X-Byte-List-Length": String(3 * piece) });
         const first = await fetch("/.bridge-bytes", { method: "POST", body: new Uint8Array(piece),
                                                        headers: { "X-Byte-List-Length": String(3 * piece) } });
         const handle = await first.text();
         const longNext = await post("/.bridge-bytes/" + handle, piece + 1, {});
         const afterwards = await post("/.bridge-bytes/" + handle, 10, {});
         done({ unannounced, longFirst, first: first.status, longNext, afterwards });
       })();`,
      piece,
    );
    assert.deepEqual(statuses, { unannounced: 411, longFirst: 413, first: 200, longNext: 413, afterwards: 404 });
    assert.equal(await held(), before, "nothing refused is kept");
  });

  test("a list that is not all bytes keeps its old path and its old refusal", async () => {
    const refused = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const body = new Array(5000).fill(7);
       body[4000] = 256;
       window.__TOLMIRA__.invoke("tolmira_project_api_request", {
         request: { projectId: arguments[0], path: "/v1/student/bytes", method: "POST", headers: [], body },
       }).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      PROJECT_ID,
    );
    assert.deepEqual(refused, {
      ok: false,
      error: "invalid args `request` for command `tolmira_project_api_request`: invalid value: integer `256`, expected u8",
    });
  });

  test("the lists a window posted and never named go when the window closes", async () => {
    const held = async () => (await invoke(driver, "plugin:automation|held_byte_lists")).value;
    const before = await held();
    const made = await invoke(driver, "plugin:webview|create_webview_window", {
      options: { label: "ai-chat-bytes", url: "index.html?window=ai-chat&root=%2Fr&account=acme", title: "AI" },
    });
    assert.deepEqual(made, { ok: true, value: null });
    const main = await driver.getWindowHandle();
    await driver.wait(async () => (await driver.getAllWindowHandles()).length === 2, 10000);
    const other = (await driver.getAllWindowHandles()).find((handle) => handle !== main);
    await driver.switchTo().window(other);
    try {
      await waitForPage(driver);
      // Posted as a call's body would be, and then never named in a message.
      const status = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         fetch("/.bridge-bytes", { method: "POST", body: new Uint8Array(300000), headers: { "X-Byte-List-Length": "300000" } })
           .then((r) => done(r.status), (e) => done(String(e)));`,
      );
      assert.equal(status, 200);
    } finally {
      await driver.switchTo().window(main);
    }
    assert.equal(await held(), before + 300000);
    await driver.switchTo().window(other);
    await driver.close();
    await driver.switchTo().window(main);
    await driver.wait(async () => (await invoke(driver, "plugin:window|get_all_windows")).value.length === 1, 10000);
    assert.equal(await held(), before, "the closed window's list is dropped at once, not after its wait");
  });
});
