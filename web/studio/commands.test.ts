import { afterEach, describe, expect, it } from "vitest";
import { BridgeUnavailableError } from "../shell/bridge";
import { installFakeBridge } from "../shell/testBridge";
import { joinProject, loadProjectSessions, pickMediaFile, sendProjectApiRequest, uploadProjectMedia } from "./commands";
import { studioErrorMessage } from "./format";
import type { ProjectApiResponse } from "./types";

const bytes = (text: string) => Array.from(new TextEncoder().encode(text));
const answer = (status: number, body: string, statusText = "OK"): ProjectApiResponse => ({
  status,
  statusText,
  url: "https://project.example/v1/student/posts",
  headers: [],
  body: bytes(body),
});

let remove: (() => void) | undefined;
afterEach(() => {
  remove?.();
  remove = undefined;
});

function relay(response: ProjectApiResponse) {
  const fake = installFakeBridge(() => response);
  remove = fake.remove;
  return fake;
}

describe("sendProjectApiRequest", () => {
  it("sends a JSON body as UTF-8 bytes with its content type", async () => {
    const { calls } = relay(answer(201, ""));
    await expect(sendProjectApiRequest("p1", "/v1/student/posts", "POST", { commonCaption: "こんにちは" })).resolves.toEqual({});
    expect(calls).toEqual([
      {
        cmd: "tolmira_project_api_request",
        args: {
          request: {
            projectId: "p1",
            path: "/v1/student/posts",
            method: "POST",
            headers: [["content-type", "application/json"]],
            body: bytes('{"commonCaption":"こんにちは"}'),
          },
        },
      },
    ]);
  });

  it("sends no headers and no body key for a plain GET", async () => {
    const { calls } = relay(answer(200, '{"posts":[]}'));
    await expect(sendProjectApiRequest("p1", "/v1/student/posts")).resolves.toEqual({ posts: [] });
    expect(calls[0]?.args).toEqual({ request: { projectId: "p1", path: "/v1/student/posts", method: "GET", headers: [] } });
  });

  it.each([
    ["the service's code and message", answer(403, '{"error":{"code":"device_limit_reached","message":"limit"}}', "Forbidden"), "device_limit_reached: limit"],
    ["the status when the body is empty", answer(403, "", "Forbidden"), "tolmira_api_error_403: Forbidden"],
    ["the status when the answer is not an object", answer(500, "[1,2]", "Internal Server Error"), "tolmira_api_error_500: Internal Server Error"],
    ["the status text when the error has no message", answer(409, '{"error":{"code":"invalid_schedule_slot"}}', "Conflict"), "invalid_schedule_slot: Conflict"],
    ["the status for 401 without a code", answer(401, "{}", "Unauthorized"), "tolmira_api_error_401: Unauthorized"],
  ])("fails with %s", async (_case, response, message) => {
    relay(response);
    await expect(sendProjectApiRequest("p1", "/v1/student/posts")).rejects.toThrow(expect.objectContaining({ message: message }));
  });

  it("maps relayed refusals to the studio's texts", async () => {
    relay(answer(403, '{"error":{"code":"device_limit_reached","message":"x"}}', "Forbidden"));
    const failure = await sendProjectApiRequest("p1", "/v1/student/project").catch((error: unknown) => error);
    expect(studioErrorMessage(failure)).toBe("参加端末数の上限に達しています。企業担当者へ確認してください");
  });

  it("fails on a body that is not JSON before judging the status", async () => {
    relay(answer(200, "<html>gateway</html>"));
    await expect(sendProjectApiRequest("p1", "/v1/student/posts")).rejects.toBeInstanceOf(SyntaxError);
  });

  it("passes a relay failure string through unchanged", async () => {
    const fake = installFakeBridge(() => {
      throw "tolmira_project_api_request_failed: timed out";
    });
    remove = fake.remove;
    await expect(sendProjectApiRequest("p1", "/v1/student/posts")).rejects.toBe("tolmira_project_api_request_failed: timed out");
  });
});

describe("without the desktop bridge", () => {
  it("fails with the text the error table knows", async () => {
    const failure = await loadProjectSessions().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(BridgeUnavailableError);
    expect(studioErrorMessage(failure)).toBe("デスクトップ連携を初期化できませんでした。アプリを再起動してください");
  });
});

describe("joinProject", () => {
  it("refuses without the terms box and sends nothing", async () => {
    const { calls } = relay(answer(200, ""));
    await expect(joinProject("ABCD-EFGH-JKLM-NPQR", false)).rejects.toThrow(expect.objectContaining({ message: "利用規約とプライバシーポリシーを確認してください" }));
    expect(calls).toHaveLength(0);
  });

  it("sends the key with the device's system and the build's versions", async () => {
    const fake = installFakeBridge(() => ({ projectId: "p9", expiresAt: "", project: {}, device: {} }));
    remove = fake.remove;
    await expect(joinProject("ABCD-EFGH-JKLM-NPQR", true)).resolves.toMatchObject({ projectId: "p9" });
    expect(fake.calls).toEqual([
      {
        cmd: "tolmira_join_project",
        args: { key: "ABCD-EFGH-JKLM-NPQR", operatingSystem: "macos", appVersion: "0.1.0", termsVersion: "2026-09-04" },
      },
    ]);
  });
});

describe("media commands", () => {
  it("uploads with a fresh version-4 id each time", async () => {
    const fake = installFakeBridge(() => ({ id: "m-1", fileName: "a.jpg", contentType: "image/jpeg", sizeBytes: 3 }));
    remove = fake.remove;
    await uploadProjectMedia("p1", "/tmp/a.jpg");
    await uploadProjectMedia("p1", "/tmp/a.jpg");
    const ids = fake.calls.map((call) => (call.args as { mediaId: string }).mediaId);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(ids[0]).not.toBe(ids[1]);
    expect(fake.calls[0]?.args).toMatchObject({ projectId: "p1", filePath: "/tmp/a.jpg" });
  });

  it("asks the open dialog for one image or video", async () => {
    const fake = installFakeBridge(() => null);
    remove = fake.remove;
    await expect(pickMediaFile()).resolves.toBeNull();
    expect(fake.calls[0]).toEqual({
      cmd: "plugin:dialog|open",
      args: {
        options: {
          multiple: false,
          directory: false,
          filters: [{ name: "画像・動画", extensions: ["jpg", "jpeg", "png", "webp", "mp4", "mov"] }],
        },
      },
    });
  });
});
