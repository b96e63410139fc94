// The automation build against the loopback fake orchestrator: the page is handed the fake's
// origin at run time, and the orchestrator commands reach the fake through its throw-away CA.
// The base for the end-to-end tests of every view that talks to the orchestrator.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { startOrchestrator } from "../fakes/orchestrator.mjs";
import { cutShort } from "../fakes/transfer_failures.mjs";
import { invoke, startApp, waitForPage } from "./harness.mjs";

const SERVICE = "Velmora Orchestrator Service Token";
const TOKEN = "e2e-token-1";
const clearToken = () =>
  spawnSync("secret-tool", ["clear", "service", SERVICE, "account", process.env.USER ?? process.env.LOGNAME ?? "velmora"]);

// Answer bodies around the length from which a body travels beside the answer's text.
const patterned = (n) => Buffer.from(Array.from({ length: n }, (_, i) => ((i * 2654435761) >>> 13) & 255));
const bodies = { empty: Buffer.alloc(0), short: patterned(1023), edge: patterned(1024), long: patterned(300_000) };

describe("orchestrator access in the automation build", () => {
  let fake;
  let app;

  before(async () => {
    clearToken();
    fake = await startOrchestrator({ tokens: [TOKEN] });
    fake.answer("GET", "/v1/accounts/norbia/template", { status: 200, json: { templateVersionId: "tv1" } });
    for (const [name, body] of Object.entries(bodies)) fake.answer("GET", `/v1/bodies/${name}`, { status: 200, body });
    fake.answer("GET", "/v1/bodies/cut", { status: 200, body: patterned(300_000), cutAfter: 200_000 });
    fake.answer("GET", "/v1/bodies/paced", { status: 200, body: patterned(400_000), pace: { bytes: 16384, ms: 5 } });
    fake.answer("GET", "/v1/bodies/slow", { status: 200, body: patterned(4_000_000), pace: { bytes: 16384, ms: 20 } });
    app = await startApp({ env: { TOLMIRA_CENTRAL_API_ORIGIN: fake.origin, TOLMIRA_CENTRAL_API_CA_FILE: fake.caFile } });
    await waitForPage(app.driver);
  });
  after(async () => {
    await app?.stop();
    await fake?.close();
    clearToken();
  });

  test("the page uses the fake's origin and the relay reaches it with the stored token", async () => {
    const origin = await app.driver.executeScript("return window.__TOLMIRA_CENTRAL_API_ORIGIN__");
    assert.equal(origin, fake.origin);
    assert.deepEqual(await invoke(app.driver, "central_api_connect", { token: TOKEN }), { ok: true, value: null });
    const answer = await invoke(app.driver, "central_api_request", {
      request: { path: "/v1/accounts/norbia/template", method: "GET", headers: [], body: null },
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.value.status, 200);
    assert.deepEqual(JSON.parse(String.fromCharCode(...answer.value.body)), { templateVersionId: "tv1" });
    const sent = fake.requests.at(-1);
    assert.ok(sent.headers.some(([n, v]) => n.toLowerCase() === "authorization" && v === `Bearer ${TOKEN}`));
    assert.deepEqual(await invoke(app.driver, "central_api_clear_credential"), { ok: true, value: null });
  });

  test("answer bodies reach the page byte for byte, as numbers or as the Uint8Array asked for", async () => {
    assert.deepEqual(await invoke(app.driver, "central_api_connect", { token: TOKEN }), { ok: true, value: null });
    for (const [name, body] of Object.entries(bodies)) {
      const got = await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const request = { path: arguments[0], method: "GET", headers: [], body: null };
         Promise.all([
           window.__TOLMIRA__.invoke("central_api_request", { request }),
           window.__TOLMIRA__.invoke("central_api_request", { request }, { typedBytes: true }),
         ]).then(([plain, typed]) => done({
           plainIsArray: Array.isArray(plain.body),
           plain: plain.body.join(","),
           typedKind: Object.prototype.toString.call(typed.body),
           typed: Array.from(typed.body).join(","),
         }), (error) => done({ error: String(error) }));`,
        `/v1/bodies/${name}`,
      );
      assert.equal(got.error, undefined, `${name}: ${got.error}`);
      const want = Array.from(body).join(",");
      assert.equal(got.plainIsArray, true, name);
      assert.equal(got.plain, want, `${name} as numbers`);
      assert.equal(got.typed, want, `${name} as asked for`);
      // Only a list that travels beside the text arrives as bytes; a short one is a plain array.
      assert.equal(got.typedKind, body.length >= 1024 ? "[object Uint8Array]" : "[object Array]", name);
    }
    // The lists beside the text came from the media server's byte-list route, none from the app scheme.
    const fetched = await app.driver.executeScript(
      `return performance.getEntriesByType("resource").map((entry) => entry.name)
         .filter((name) => name.includes("/bytes/") || name.includes("/.bridge-bytes"));`,
    );
    const routed = fetched.filter((name) => /^http:\/\/127\.0\.0\.1:\d+\/bytes\/[0-9a-f]{64}\/[0-9a-f]{32}$/.test(name));
    assert.equal(routed.length, fetched.length, fetched.join("\n"));
    assert.equal(routed.length, 2 * Object.values(bodies).filter((body) => body.length >= 1024).length);
    assert.deepEqual(await invoke(app.driver, "central_api_clear_credential"), { ok: true, value: null });
  });

  test("a body that the service sends in many pieces reaches the page whole as it downloads", async () => {
    assert.deepEqual(await invoke(app.driver, "central_api_connect", { token: TOKEN }), { ok: true, value: null });
    const got = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const request = { path: "/v1/bodies/paced", method: "GET", headers: [], body: null };
       Promise.all([
         window.__TOLMIRA__.invoke("central_api_request", { request }),
         window.__TOLMIRA__.invoke("central_api_request", { request }, { typedBytes: true }),
       ]).then(([plain, typed]) => done({
         plain: plain.body.join(","),
         typedKind: Object.prototype.toString.call(typed.body),
         typedLength: typed.body.buffer.byteLength,
         typed: Array.from(typed.body).join(","),
       }), (error) => done({ error: String(error) }));`,
    );
    assert.equal(got.error, undefined, got.error);
    const want = Array.from(patterned(400_000)).join(",");
    assert.equal(got.plain, want);
    assert.equal(got.typed, want);
    assert.equal(got.typedKind, "[object Uint8Array]");
    // The array is the answer's own length, with no room left over from reading it in pieces.
    assert.equal(got.typedLength, 400_000);
    assert.deepEqual(await invoke(app.driver, "plugin:automation|held_byte_lists"), { ok: true, value: 0 });
    assert.deepEqual(await invoke(app.driver, "central_api_clear_credential"), { ok: true, value: null });
  });

  test("a long body that the service sends slowly and then cuts short rejects the call as the relay refuses it", async () => {
    assert.deepEqual(await invoke(app.driver, "central_api_connect", { token: TOKEN }), { ok: true, value: null });
    const got = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const request = { path: "/v1/bodies/cut", method: "GET", headers: [], body: null };
       const outcome = (call) => call.then((value) => ({ resolved: value }), (error) => ({ rejected: error }));
       Promise.all([
         outcome(window.__TOLMIRA__.invoke("central_api_request", { request })),
         outcome(window.__TOLMIRA__.invoke("central_api_request", { request }, { typedBytes: true })),
       ]).then(([plain, typed]) => done({ plain, typed }));`,
    );
    // The same refusal as tolmira-dispatch gives for this failure (tests/integration/central_api.test.mjs).
    const refused = { rejected: `central_api_response_failed: ${cutShort(100_000)}` };
    assert.deepEqual(got, { plain: refused, typed: refused });
    // The page asked for no list that the program still holds.
    assert.deepEqual(await invoke(app.driver, "plugin:automation|held_byte_lists"), { ok: true, value: 0 });
    assert.deepEqual(await invoke(app.driver, "central_api_clear_credential"), { ok: true, value: null });
  });

  test("a window closed while a body downloads drops its list, and the download stops", async () => {
    const { driver } = app;
    assert.deepEqual(await invoke(driver, "central_api_connect", { token: TOKEN }), { ok: true, value: null });
    const made = await invoke(driver, "plugin:webview|create_webview_window", {
      options: { label: "ai-chat-relay", url: "index.html?window=ai-chat&root=%2Fr&account=acme", title: "AI" },
    });
    assert.deepEqual(made, { ok: true, value: null });
    const main = await driver.getWindowHandle();
    await driver.wait(async () => (await driver.getAllWindowHandles()).length === 2, 10000);
    const other = (await driver.getAllWindowHandles()).find((handle) => handle !== main);
    await driver.switchTo().window(other);
    await waitForPage(driver);
    await driver.executeScript(
      `window.__TOLMIRA__.invoke("central_api_request",
         { request: { path: "/v1/bodies/slow", method: "GET", headers: [], body: null } }, { typedBytes: true });`,
    );
    const slow = () => fake.requests.findLast((request) => request.path === "/v1/bodies/slow");
    await driver.wait(async () => (slow()?.sent ?? 0) > 0, 10000);
    await driver.close();
    await driver.switchTo().window(main);
    await driver.wait(async () => slow().left !== undefined, 10000);
    assert.equal(slow().left, true, `the body went on to ${slow().sent} bytes`);
    assert.deepEqual(await invoke(driver, "plugin:automation|held_byte_lists"), { ok: true, value: 0 });
    assert.deepEqual(await invoke(driver, "central_api_clear_credential"), { ok: true, value: null });
  });
});
