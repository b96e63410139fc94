import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  type CentralAnswer,
  type CentralApiRequest,
  type CentralApiResponse,
  centralApiFetch,
  centralApiOrigin,
  clearCentralCredential,
  connectCentralCredential,
  currentActorId,
  fetchViaBackend,
  getCentralCredentialStatus,
  isCentralApiConfigured,
  readCentralJson,
  sha256Hex,
  toCentralFetchResponse,
} from "./centralApi";
import { installFakeBridge } from "./testBridge";

const ORIGIN = "https://central.example";
const ok: CentralApiResponse = { status: 200, statusText: "OK", url: `${ORIGIN}/v1/x`, headers: [], body: [] };

beforeEach(() => {
  vi.stubEnv("VITE_TEMPLATE_API_URL", ORIGIN);
});
afterEach(() => {
  delete window.__TOLMIRA__;
  delete window.__TOLMIRA_CENTRAL_API_ORIGIN__;
  window.sessionStorage.clear();
});

/** Sends one request on the desktop road and returns what the relay command received. */
async function relayed(path: string, init: Parameters<typeof centralApiFetch>[1] = {}) {
  const fake = installFakeBridge(() => ok);
  await centralApiFetch(path, init);
  expect(fake.calls).toHaveLength(1);
  expect(fake.calls[0]!.cmd).toBe("central_api_request");
  return (fake.calls[0]!.args as { request: CentralApiRequest }).request;
}

describe("origin setting", () => {
  it.each([
    ["https://central.example", "https://central.example"],
    ["  https://central.example/  ", "https://central.example"],
    ["https://Central.Example:443/base/", "https://central.example"],
    ["https://central.example:8443", "https://central.example:8443"],
    ["   ", ""],
    ["", ""],
  ])("%j is used as %j", (setting, origin) => {
    expect(centralApiOrigin(setting)).toBe(origin);
  });

  it("counts a blank setting as not configured and sends nothing", async () => {
    vi.stubEnv("VITE_TEMPLATE_API_URL", "  ");
    const fake = installFakeBridge(() => ok);
    expect(isCentralApiConfigured()).toBe(false);
    await expect(centralApiFetch("/v1/session")).rejects.toThrow(expect.objectContaining({ message: "中央テンプレートAPIが設定されていません。" }));
    expect(fake.calls).toHaveLength(0);
  });

  it("takes the origin the automation build hands the page over the build setting", async () => {
    window.__TOLMIRA_CENTRAL_API_ORIGIN__ = "https://127.0.0.1:8443";
    expect(centralApiOrigin()).toBe("https://127.0.0.1:8443");
    expect((await relayed("/v1/session")).path).toBe("/v1/session");
    await expect(fetchViaBackend(`${ORIGIN}/v1/session`)).rejects.toThrow(expect.objectContaining({ message: "central_api_origin_not_allowed" }));
  });

  it("keeps working on the desktop road when the setting ends with a slash", async () => {
    vi.stubEnv("VITE_TEMPLATE_API_URL", `${ORIGIN}/`);
    expect((await relayed("/v1/session")).path).toBe("/v1/session");
  });
});

describe("desktop road request", () => {
  it("upper-cases the method, defaults to GET and drops the fragment", async () => {
    expect(await relayed("/v1/a?x=1&y=%20#frag", { method: "post" })).toEqual({
      method: "POST",
      path: "/v1/a?x=1&y=%20",
      headers: [],
      body: null,
    });
    expect((await relayed("/v1/a")).method).toBe("GET");
  });

  it("lists headers as the platform iterates them and never adds a token", async () => {
    window.sessionStorage.setItem("velmora:central-api-token", "browser-token");
    const headers = new Headers([
      ["X-Actor-Id", "u1"],
      ["Content-Type", "application/json"],
      ["x-identity-kind", "a"],
    ]);
    headers.append("X-Identity-Kind", "b");
    expect((await relayed("/v1/a", { headers })).headers).toEqual([
      ["content-type", "application/json"],
      ["x-actor-id", "u1"],
      ["x-identity-kind", "a, b"],
    ]);
  });

  const big = new Uint8Array([9, 1, 2, 3, 9]);
  it.each([
    { name: "text", body: "あa", bytes: [0xe3, 0x81, 0x82, 0x61], type: undefined },
    { name: "empty text", body: "", bytes: null, type: undefined },
    { name: "form", body: new URLSearchParams({ a: "1 2" }), bytes: [...new TextEncoder().encode("a=1+2")], type: "application/x-www-form-urlencoded;charset=UTF-8" },
    { name: "typed blob", body: new Blob([new Uint8Array([1, 2])], { type: "image/png" }), bytes: [1, 2], type: "image/png" },
    { name: "typeless blob", body: new Blob([new Uint8Array([1])]), bytes: [1], type: undefined },
    { name: "empty blob", body: new Blob([]), bytes: null, type: undefined },
    { name: "array buffer", body: new Uint8Array([7, 8]).buffer, bytes: [7, 8], type: undefined },
    { name: "typed array over a slice", body: big.subarray(1, 4), bytes: [1, 2, 3], type: undefined },
    { name: "data view", body: new DataView(big.buffer, 3, 2), bytes: [3, 9], type: undefined },
    { name: "empty byte array", body: new Uint8Array(0), bytes: null, type: undefined },
  ])("encodes a $name body", async ({ body, bytes, type }) => {
    const request = await relayed("/v1/a", { method: "PUT", body });
    expect(request.body).toEqual(bytes);
    expect(new Map(request.headers).get("content-type")).toBe(type);
  });

  it("keeps the caller's content-type over the body's own", async () => {
    const form = await relayed("/v1/a", { body: new URLSearchParams({ a: "1" }), headers: { "content-type": "text/plain" } });
    expect(form.headers).toEqual([["content-type", "text/plain"]]);
    const blob = await relayed("/v1/a", { body: new Blob(["x"], { type: "image/png" }), headers: { "Content-Type": "video/mp4" } });
    expect(blob.headers).toEqual([["content-type", "video/mp4"]]);
  });

  it.each([
    { name: "an unsupported body", init: { body: { a: 1 } as unknown as string }, error: "central_api_body_type_not_supported" },
    { name: "an aborted signal", init: { signal: AbortSignal.abort() }, error: "Request cancelled" },
  ])("refuses $name before sending", async ({ init, error }) => {
    const fake = installFakeBridge(() => ok);
    await expect(centralApiFetch("/v1/a", init)).rejects.toThrow(expect.objectContaining({ message: error }));
    expect(fake.calls).toHaveLength(0);
  });

  it.each(["http://central.example/v1/a", "https://other.example/v1/a", "https://central.example.evil/v1/a", "not a url"])("refuses the address %s", async (address) => {
    const fake = installFakeBridge(() => ok);
    await expect(fetchViaBackend(address)).rejects.toThrow(expect.objectContaining({ message: "central_api_origin_not_allowed" }));
    expect(fake.calls).toHaveLength(0);
  });

  it("passes the relay's plain error string on unchanged", async () => {
    installFakeBridge(() => Promise.reject("central_api_credential_missing"));
    await expect(centralApiFetch("/v1/session")).rejects.toBe("central_api_credential_missing");
  });
});

describe("browser road request", () => {
  function fakeFetch() {
    const fetch = vi.fn(async (_address: string, _init?: RequestInit) => new Response("{}"));
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }

  it("calls the service directly with the session token", async () => {
    vi.stubEnv("VITE_TEMPLATE_API_URL", `${ORIGIN}/`);
    window.sessionStorage.setItem("velmora:central-api-token", " tok ");
    const fetch = fakeFetch();
    await centralApiFetch("/v1/session?x=1", { method: "POST", headers: { "X-Actor-Id": "u1" }, body: "{}" });
    const [address, init] = fetch.mock.calls[0]!;
    expect(address).toBe(`${ORIGIN}/v1/session?x=1`);
    expect(init?.method).toBe("POST");
    expect(init?.body).toBe("{}");
    const headers = new Headers(init?.headers);
    expect(headers.get("authorization")).toBe("Bearer tok");
    expect(headers.get("x-actor-id")).toBe("u1");
  });

  it("sends no authorization without a token", async () => {
    const fetch = fakeFetch();
    await centralApiFetch("/v1/session");
    expect(new Headers(fetch.mock.calls[0]![1]?.headers).has("authorization")).toBe(false);
  });

  it("passes a network failure on unchanged", async () => {
    const failure = new TypeError("Failed to fetch");
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Promise.reject(failure)),
    );
    await expect(centralApiFetch("/v1/session")).rejects.toBe(failure);
  });
});

describe("toCentralFetchResponse", () => {
  it("reads like a fetch response", async () => {
    const body = [0xef, 0xbb, 0xbf, ...new TextEncoder().encode('{"a":"あ"}')];
    const answer = toCentralFetchResponse({
      status: 201,
      statusText: "Created",
      url: `${ORIGIN}/v1/a`,
      headers: [["Content-Type", "application/json"]],
      body,
    });
    expect([answer.status, answer.statusText, answer.ok, answer.url]).toEqual([201, "Created", true, `${ORIGIN}/v1/a`]);
    expect(answer.headers.get("content-type")).toBe("application/json");
    expect(await answer.json()).toEqual({ a: "あ" });
    expect(await answer.text()).toBe('{"a":"あ"}');
    const blob = await answer.blob();
    expect(blob.type).toBe("application/json");
    expect(blob.size).toBe(body.length);
  });

  it.each([
    [199, false],
    [200, true],
    [299, true],
    [300, false],
    [404, false],
  ])("status %i is ok: %s", (status, isOk) => {
    expect(toCentralFetchResponse({ ...ok, status }).ok).toBe(isOk);
  });

  it("replaces invalid UTF-8 and gives a typeless blob without a content-type", async () => {
    const answer = toCentralFetchResponse({ ...ok, body: [0x61, 0xff, 0x62] });
    expect(await answer.text()).toBe("a\ufffdb");
    expect((await answer.blob()).type).toBe("");
    await expect(answer.json()).rejects.toThrow();
  });
});

describe("readCentralJson", () => {
  const answer = (status: number, text: string): CentralAnswer => toCentralFetchResponse({ ...ok, status, body: [...new TextEncoder().encode(text)] });

  it.each([
    { status: 200, text: '{"a":1}', value: { a: 1 } },
    { status: 200, text: "[1,2]", value: [1, 2] },
    { status: 204, text: "", value: {} },
    { status: 200, text: "null", value: null },
  ])("reads $status $text", async ({ status, text, value }) => {
    await expect(readCentralJson(answer(status, text))).resolves.toEqual(value);
  });

  it.each([
    { status: 200, text: "<html>proxy</html>", message: "中央APIエラー (200)" },
    { status: 400, text: '{"message":"不正な入力です","error":"bad"}', message: "不正な入力です" },
    { status: 400, text: '{"message":"  ","error":"bad_request"}', message: "bad_request" },
    { status: 400, text: '{"message":"","error":""}', message: "" },
    { status: 409, text: '{"message":5}', message: "中央APIエラー (409)" },
    { status: 500, text: "null", message: "中央APIエラー (500)" },
    { status: 500, text: '["message"]', message: "中央APIエラー (500)" },
    { status: 502, text: "Bad Gateway", message: "中央APIエラー (502)" },
    { status: 401, text: "", message: "中央APIエラー (401)" },
  ])("fails $status $text with $message", async ({ status, text, message }) => {
    const failure = readCentralJson(answer(status, text));
    await expect(failure).rejects.toBeInstanceOf(Error);
    await expect(failure).rejects.toHaveProperty("message", message);
  });
});

describe("credentials and shared values", () => {
  it("uses the keychain commands inside the desktop shell", async () => {
    const fake = installFakeBridge((cmd) => (cmd === "central_api_credential_status" ? true : null));
    await expect(getCentralCredentialStatus()).resolves.toBe(true);
    await connectCentralCredential("  tok  ");
    await clearCentralCredential();
    expect(fake.calls).toEqual([
      { cmd: "central_api_credential_status", args: undefined },
      { cmd: "central_api_connect", args: { token: "tok" } },
      { cmd: "central_api_clear_credential", args: undefined },
    ]);
    expect(window.sessionStorage.length).toBe(0);
  });

  it("keeps the token for the browser session only", async () => {
    await expect(getCentralCredentialStatus()).resolves.toBe(false);
    await connectCentralCredential(" tok ");
    expect(window.sessionStorage.getItem("velmora:central-api-token")).toBe("tok");
    expect(window.localStorage.length).toBe(0);
    await expect(getCentralCredentialStatus()).resolves.toBe(true);
    await clearCentralCredential();
    await expect(getCentralCredentialStatus()).resolves.toBe(false);
    window.sessionStorage.setItem("velmora:central-api-token", "   ");
    await expect(getCentralCredentialStatus()).resolves.toBe(false);
  });

  it("refuses a blank token without storing or sending", async () => {
    const fake = installFakeBridge();
    await expect(connectCentralCredential("   ")).rejects.toThrow(expect.objectContaining({ message: "中央APIトークンを入力してください。" }));
    expect(fake.calls).toHaveLength(0);
  });

  it.each([
    [null, "desktop-user"],
    ["  ", "desktop-user"],
    ["  editor-7 ", "editor-7"],
  ])("actor id from %j is %j", (stored, actor) => {
    if (stored !== null) window.sessionStorage.setItem("velmora:actor-id", stored);
    expect(currentActorId()).toBe(actor);
  });

  it("hashes exactly the bytes it is given", async () => {
    const empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    await expect(sha256Hex(new ArrayBuffer(0))).resolves.toBe(empty);
    await expect(sha256Hex(new TextEncoder().encode("xabcx").subarray(1, 4))).resolves.toBe(abc);
  });
});
