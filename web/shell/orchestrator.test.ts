import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CentralApiRequest, CentralApiResponse } from "./centralApi";
import * as api from "./orchestrator";
import { installFakeBridge } from "./testBridge";

const ORIGIN = "https://central.example";
const MIB = 1024 * 1024;

interface Sent {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string | null;
  size: number;
}

type Reply = { status?: number; json?: unknown; text?: string; headers?: [string, string][] };

/** A recording relay: `reply` answers each request; every request is kept in `sent`. */
function relay(reply: (request: Sent) => Reply | Promise<Reply> = () => ({ json: {} })) {
  const sent: Sent[] = [];
  installFakeBridge(async (cmd, args) => {
    expect(cmd).toBe("central_api_request");
    const request = (args as { request: CentralApiRequest }).request;
    const bytes = request.body ? Uint8Array.from(request.body) : null;
    const entry: Sent = {
      method: request.method,
      path: request.path,
      headers: Object.fromEntries(request.headers),
      body: bytes ? new TextDecoder().decode(bytes) : null,
      size: bytes?.length ?? 0,
    };
    sent.push(entry);
    const answer = await reply(entry);
    const text = answer.text ?? (answer.json === undefined ? "" : JSON.stringify(answer.json));
    const response: CentralApiResponse = {
      status: answer.status ?? 200,
      statusText: "",
      url: ORIGIN + request.path,
      headers: answer.headers ?? [],
      body: [...new TextEncoder().encode(text)],
    };
    return response;
  });
  return sent;
}

beforeEach(() => {
  vi.stubEnv("VITE_TEMPLATE_API_URL", ORIGIN);
  window.sessionStorage.setItem("velmora:actor-id", "editor-1");
});
afterEach(() => {
  delete window.__TOLMIRA__;
  window.sessionStorage.clear();
});

const json = { "content-type": "application/json" };
const actor = { "x-actor-id": "editor-1" };
const rolling = {
  accountSlug: "nor bia",
  enabled: true,
  timezone: "Asia/Tokyo",
  postingTimeLocal: "09:00",
  platforms: ["instagram"],
  optionalStages: [],
  contentContext: "朝",
  persisted: true,
};

// [name, call, method, path, headers, body]
const endpoints: [string, () => Promise<unknown>, string, string, Record<string, string>, string | null][] = [
  ["verifyCentralSession", () => api.verifyCentralSession(), "GET", "/v1/session", {}, null],
  ["fetchAccountTemplate", () => api.fetchAccountTemplate("a/b c"), "GET", "/v1/accounts/a%2Fb%20c/template", {}, null],
  ["fetchTemplateBlueprint", () => api.fetchTemplateBlueprint("v?1"), "GET", "/v1/template-versions/v%3F1/blueprint", {}, null],
  [
    "importTeacherVideoUrls",
    () => api.importTeacherVideoUrls("acc", "talk", [{ url: " https://Video.Example ", role: "main" }]),
    "POST",
    "/v1/accounts/acc/template/teacher-video/url-imports",
    json,
    '{"accountType":"talk","sources":[{"url":"https://video.example/","role":"main"}]}',
  ],
  [
    "saveTemplatePrompt",
    () => api.saveTemplatePrompt({ templateVersionId: "v1", stageId: "s/1", systemPrompt: "p", mcpConnectors: [] }),
    "PUT",
    "/v1/template-versions/v1/prompts/s%2F1",
    json,
    '{"systemPrompt":"p","mcpConnectors":[]}',
  ],
  ["approveTemplateVersion", () => api.approveTemplateVersion("v1"), "POST", "/v1/template-versions/v1/approve", actor, null],
  ["retryTemplateAnalysis", () => api.retryTemplateAnalysis("acc"), "POST", "/v1/accounts/acc/template/analysis/retry", {}, null],
  ["refreshTemplateAnalysis", () => api.refreshTemplateAnalysis("acc"), "POST", "/v1/accounts/acc/template/analysis/refresh", {}, null],
  [
    "sendChatMessage",
    () => api.sendChatMessage({ accountSlug: "acc", templateVersionId: "v1", message: "こんにちは", mode: "edit" }),
    "POST",
    "/v1/accounts/acc/chat",
    json,
    '{"templateVersionId":"v1","message":"こんにちは","mode":"edit"}',
  ],
  ["undoWorkspaceCommand", () => api.undoWorkspaceCommand("c1"), "POST", "/v1/workspace-commands/c1/undo", actor, null],
  [
    "requestManualCaption without guidance",
    () => api.requestManualCaption({ accountSlug: "acc", sourceKind: "text", sourceName: "n", sourceText: "t", platforms: ["threads"], frames: null }),
    "POST",
    "/v1/accounts/acc/manual-caption",
    json,
    '{"sourceKind":"text","sourceName":"n","sourceText":"t","platforms":["threads"],"frames":null}',
  ],
  ["startTypeMigration", () => api.startTypeMigration("acc", "story"), "POST", "/v1/accounts/acc/type-migrations", json, '{"accountType":"story"}'],
  ["fetchRollingSettings", () => api.fetchRollingSettings("acc"), "GET", "/v1/accounts/acc/rolling-settings", {}, null],
  [
    "saveRollingSettings",
    () => api.saveRollingSettings(rolling),
    "PUT",
    "/v1/accounts/nor%20bia/rolling-settings",
    { ...json, ...actor },
    '{"enabled":true,"timezone":"Asia/Tokyo","postingTimeLocal":"09:00","platforms":["instagram"],"optionalStages":[],"contentContext":"朝"}',
  ],
  ["reconcileRollingWindow", () => api.reconcileRollingWindow("acc"), "POST", "/v1/accounts/acc/rolling-window/reconcile", json, "{}"],
  ["approvePostingCandidate", () => api.approvePostingCandidate("c 1"), "POST", "/v1/posting-candidates/c%201/approve", actor, null],
  ["rejectPostingCandidate", () => api.rejectPostingCandidate("c1"), "POST", "/v1/posting-candidates/c1/reject", actor, null],
  ["approveJobBudget", () => api.approveJobBudget("j1", 1500), "POST", "/v1/jobs/j1/budget-approval", { ...json, ...actor }, '{"approvedCostCapMinor":1500}'],
];

describe("endpoint requests", () => {
  it.each(endpoints)("%s", async (_name, call, method, path, headers, body) => {
    const sent = relay();
    await call();
    expect(sent).toHaveLength(1);
    const { size: _size, ...request } = sent[0]!;
    expect(request).toEqual({ method, path, headers, body });
  });

  it.each([
    ["fetchTemplatePrompts", () => api.fetchTemplatePrompts("v1"), "/v1/template-versions/v1/prompts", "prompts"],
    ["fetchPostingCandidates", () => api.fetchPostingCandidates("acc"), "/v1/accounts/acc/posting-candidates", "candidates"],
    ["fetchAccountIdentities", () => api.fetchAccountIdentities("acc"), "/v1/accounts/acc/identities", "identities"],
  ] as const)("%s returns its member and refuses an answer whose member is not a list", async (_name, call, path, member) => {
    const list = [{ id: "x" }];
    const sent = relay(() => ({ json: { [member]: list } }));
    await expect(call()).resolves.toEqual(list);
    expect(sent[0]).toMatchObject({ method: "GET", path });
    for (const answer of [{ other: [] }, { [member]: { 0: list[0] } }, { [member]: null }]) {
      relay(() => ({ json: answer }));
      await expect(call()).rejects.toThrow(expect.objectContaining({ message: "中央APIエラー (200)" }));
    }
  });

  it("reads a missing template as null without reading its body", async () => {
    relay(() => ({ status: 404, text: "not json" }));
    await expect(api.fetchAccountTemplate("acc")).resolves.toBeNull();
    relay(() => ({ status: 500, json: { message: "壊れています" } }));
    await expect(api.fetchAccountTemplate("acc")).rejects.toThrow(expect.objectContaining({ message: "壊れています" }));
  });

  it("reads candidate media as a typed blob, and a failure as the service's message", async () => {
    relay(() => ({ text: "MP4DATA", headers: [["content-type", "video/mp4"]] }));
    const media = await api.fetchCandidateMedia("c1");
    expect(media.type).toBe("video/mp4");
    expect(await media.text()).toBe("MP4DATA");
    relay(() => ({ status: 404, json: { error: "media_not_ready" } }));
    await expect(api.fetchCandidateMedia("c1")).rejects.toThrow(expect.objectContaining({ message: "media_not_ready" }));
  });

  it("uploads identity content with its digest and encoded headers", async () => {
    const sent = relay();
    const content = new Blob(["abc"]);
    await api.uploadIdentityContent({
      accountSlug: "acc",
      assetId: "face-1",
      content,
      kind: "face",
      label: "顔 A",
      metadata: { note: "正面" },
    });
    expect(sent[0]).toEqual({
      method: "PUT",
      path: "/v1/accounts/acc/identities/face-1/content",
      headers: {
        "content-type": "application/octet-stream",
        "x-content-length": "3",
        "x-content-sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "x-identity-kind": "face",
        "x-identity-label": "%E9%A1%94%20A",
        "x-identity-metadata": "%7B%22note%22%3A%22%E6%AD%A3%E9%9D%A2%22%7D",
      },
      body: "abc",
      size: 3,
    });
  });
});

describe("planMultipartParts", () => {
  it.each([
    [
      12 * MIB,
      5 * MIB,
      [
        [1, 0, 5 * MIB],
        [2, 5 * MIB, 10 * MIB],
        [3, 10 * MIB, 12 * MIB],
      ],
    ],
    [5 * MIB, 5 * MIB, [[1, 0, 5 * MIB]]],
    [1, 64 * MIB, [[1, 0, 1]]],
    [
      5 * MIB + 1,
      5 * MIB,
      [
        [1, 0, 5 * MIB],
        [2, 5 * MIB, 5 * MIB + 1],
      ],
    ],
  ])("splits %i bytes by %i", (size, partSize, parts) => {
    expect(api.planMultipartParts(size, partSize)).toEqual(parts.map(([partNumber, start, end]) => ({ partNumber, start, end })));
  });

  it.each([
    [0, 5 * MIB],
    [-1, 5 * MIB],
    [1.5, 5 * MIB],
    [Number.MAX_SAFE_INTEGER + 1, 5 * MIB],
    [10, 5 * MIB - 1],
    [10, 5 * MIB + 0.5],
    [10, 64 * MIB + 1],
    [10, Number.NaN],
  ])("refuses size %d with part size %d", (size, partSize) => {
    expect(() => api.planMultipartParts(size, partSize)).toThrow(expect.objectContaining({ message: "invalid_multipart_upload_size" }));
  });
});

// Parts are at least 5 MiB and cross the bridge as arrays of numbers, so these cases move tens of
// millions of values: give them room on a small or busy machine.
describe("uploadTeacherVideo", { timeout: 120_000 }, () => {
  const base = "/v1/accounts/my%20acc/template/teacher-video/uploads";
  const file = (size: number, type = "") => new File([new Uint8Array(size).map((_, i) => i % 251)], "teacher.mov", { type });

  function service(options: { chunk?: number; fail?: (request: Sent) => Reply | undefined } = {}) {
    return relay((request) => {
      const failed = options.fail?.(request);
      if (failed) return failed;
      if (request.method === "POST" && request.path === base) return { json: { uploadId: "u/1", chunkSizeBytes: options.chunk ?? 5 * MIB } };
      const part = /\/parts\/(\d+)$/.exec(request.path);
      if (part) return { json: { partNumber: Number(part[1]), etag: `e${part[1]}` } };
      if (request.path.endsWith("/complete")) return { json: { done: true } };
      return { status: 204 };
    });
  }

  it("starts, sends every slice in order and completes with the part answers", async () => {
    const sent = service();
    await expect(api.uploadTeacherVideo("my acc", "talk", file(12 * MIB))).resolves.toEqual({ done: true });
    expect(sent.map((request) => `${request.method} ${request.path}`)).toEqual([
      `POST ${base}`,
      `PUT ${base}/u%2F1/parts/1`,
      `PUT ${base}/u%2F1/parts/2`,
      `PUT ${base}/u%2F1/parts/3`,
      `POST ${base}/u%2F1/complete`,
    ]);
    expect(JSON.parse(sent[0]!.body!)).toEqual({ accountType: "talk", contentType: "video/mp4", fileName: "teacher.mov", sizeBytes: 12 * MIB });
    expect(sent.slice(1, 4).map((request) => request.size)).toEqual([5 * MIB, 5 * MIB, 2 * MIB]);
    expect(sent[1]!.headers).toEqual({ "content-type": "application/octet-stream" });
    expect(JSON.parse(sent[4]!.body!)).toEqual({
      parts: [1, 2, 3].map((n) => ({ partNumber: n, etag: `e${n}` })),
    });
  });

  it("sends the exact bytes of each slice", async () => {
    const chunks: number[][] = [];
    installFakeBridge(async (_cmd, args) => {
      const request = (args as { request: CentralApiRequest }).request;
      if (request.path.includes("/parts/")) chunks.push(request.body!);
      const answer = request.path === base.replace("my%20acc", "a") ? { uploadId: "u", chunkSizeBytes: 5 * MIB } : {};
      return { status: 200, statusText: "", url: "", headers: [], body: [...new TextEncoder().encode(JSON.stringify(answer))] };
    });
    await api.uploadTeacherVideo("a", "talk", file(5 * MIB + 3, "video/quicktime"));
    expect(chunks.map((chunk) => chunk.length)).toEqual([5 * MIB, 3]);
    expect(chunks[1]).toEqual([(5 * MIB) % 251, (5 * MIB + 1) % 251, (5 * MIB + 2) % 251]);
  });

  it("cancels with one DELETE after a failed part and reports that part's error, even when the DELETE fails", async () => {
    const sent = service({
      fail: (request) => {
        if (request.path.endsWith("/parts/2")) return { status: 500, json: { message: "パート2が失敗しました" } };
        if (request.method === "DELETE") return { status: 500, json: { message: "削除失敗" } };
        return undefined;
      },
    });
    await expect(api.uploadTeacherVideo("my acc", "talk", file(12 * MIB))).rejects.toThrow(expect.objectContaining({ message: "パート2が失敗しました" }));
    expect(sent.map((request) => `${request.method} ${request.path}`)).toEqual([
      `POST ${base}`,
      `PUT ${base}/u%2F1/parts/1`,
      `PUT ${base}/u%2F1/parts/2`,
      `DELETE ${base}/u%2F1`,
    ]);
    expect(sent[3]).toEqual({ method: "DELETE", path: `${base}/u%2F1`, headers: {}, body: null, size: 0 });
  });

  it.each([
    ["a part size under 5 MiB", 5 * MIB - 1],
    ["a part size over 64 MiB", 64 * MIB + 1],
  ])("cancels after the start when the service gives %s", async (_name, chunk) => {
    const sent = service({ chunk });
    await expect(api.uploadTeacherVideo("my acc", "talk", file(10))).rejects.toThrow(expect.objectContaining({ message: "invalid_multipart_upload_size" }));
    expect(sent.map((request) => request.method)).toEqual(["POST", "DELETE"]);
  });

  it("cancels when the completion fails", async () => {
    const sent = service({ fail: (request) => (request.path.endsWith("/complete") ? { status: 409, json: { error: "parts_mismatch" } } : undefined) });
    await expect(api.uploadTeacherVideo("my acc", "talk", file(10))).rejects.toThrow(expect.objectContaining({ message: "parts_mismatch" }));
    expect(sent.at(-1)!.method).toBe("DELETE");
  });

  it("passes a failed start on without a DELETE", async () => {
    const sent = service({ fail: (request) => (request.method === "POST" ? { status: 403, json: { message: "権限がありません" } } : undefined) });
    await expect(api.uploadTeacherVideo("my acc", "talk", file(10))).rejects.toThrow(expect.objectContaining({ message: "権限がありません" }));
    expect(sent).toHaveLength(1);
  });

  it("still reports the failed step when the DELETE cannot be sent at all", async () => {
    let calls = 0;
    installFakeBridge(async (_cmd, args) => {
      calls += 1;
      const request = (args as { request: CentralApiRequest }).request;
      if (request.method === "DELETE") throw "central_api_request_failed: offline";
      if (request.path.includes("/parts/")) throw "central_api_request_failed: reset";
      return { status: 200, statusText: "", url: "", headers: [], body: [...new TextEncoder().encode('{"uploadId":"u","chunkSizeBytes":5242880}')] };
    });
    await expect(api.uploadTeacherVideo("a", "talk", file(10))).rejects.toBe("central_api_request_failed: reset");
    expect(calls).toBe(3);
  });
});

describe("validateTeacherVideoSources", () => {
  const main = (url: string) => ({ url, role: "main" });
  const sub = (url: string) => ({ url, role: "sub" });

  it("trims, drops blanks and normalizes each address", () => {
    const sources = [
      main(" https://Video.EXAMPLE "),
      sub("   "),
      sub("http://v.example/a b#t=3"),
      sub("https://v.example/x"),
      sub("https://v.example/y"),
      sub("https://v.example/z"),
    ];
    expect(api.validateTeacherVideoSources(sources)).toEqual([
      main("https://video.example/"),
      sub("http://v.example/a%20b"),
      sub("https://v.example/x"),
      sub("https://v.example/y"),
      sub("https://v.example/z"),
    ]);
    expect(sources[0]!.url).toBe(" https://Video.EXAMPLE ");
  });

  it.each([
    ["no address", [sub(" ")], "教師動画のURLを入力してください。"],
    ["six addresses", [main("https://a.example/1"), ...[2, 3, 4, 5, 6].map((n) => sub(`https://a.example/${n}`))], "教師動画のURLはメインを含めて5本までです。"],
    ["no main", [sub("https://a.example/1")], "メイン教師動画を1本選択してください。"],
    ["two mains", [main("https://a.example/1"), main("https://a.example/2")], "メイン教師動画を1本選択してください。"],
    ["a relative address", [main("/video.mp4")], "http:// または https:// で始まる動画URLを入力してください。"],
    ["another scheme", [main("ftp://a.example/v.mp4")], "http:// または https:// で始まる動画URLを入力してください。"],
    ["a fragment-only difference", [main("https://a.example/v#1"), sub("https://a.example/v#2")], "同じ動画URLが重複しています。"],
    ["a host-case difference", [main("https://A.example/v"), sub("https://a.example/v")], "同じ動画URLが重複しています。"],
  ])("refuses %s", (_name, sources, message) => {
    expect(() => api.validateTeacherVideoSources(sources)).toThrow(expect.objectContaining({ message: message }));
  });

  it("sends nothing when the list is refused", async () => {
    const sent = relay();
    await expect(api.importTeacherVideoUrls("acc", "talk", [sub("https://a.example/1")])).rejects.toThrow(
      expect.objectContaining({ message: "メイン教師動画を1本選択してください。" }),
    );
    expect(sent).toHaveLength(0);
  });
});
