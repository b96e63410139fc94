// A recording stand-in for the desktop bridge and the project service behind it, for the studio's
// component tests. Each handler can be replaced per test; every call is kept in order.
import { installFakeBridge } from "../shell/testBridge";

export { deferred } from "../shell/testBridge";
import type { ProjectApiResponse, ProjectSessionView, StudioPost } from "./types";

export interface RelayedRequest {
  projectId: string;
  path: string;
  method: string;
  headers: [string, string][];
  body?: unknown;
}

export function session(projectId: string, overrides: Partial<ProjectSessionView> = {}): ProjectSessionView {
  return {
    projectId,
    joinedAt: "2026-09-01T00:00:00Z",
    available: true,
    project: {
      name: `プロジェクト ${projectId}`,
      description: "秋の新商品キャンペーン",
      starts_at: "2026-09-01T00:00:00Z",
      ends_at: "2026-09-30T14:59:59Z",
    },
    device: { anonymousLabel: "端末 A-17" },
    platforms: [
      { platform: "facebook", connection_status: "ready" },
      { platform: "instagram", connection_status: "ready" },
      { platform: "threads", connection_status: "ready" },
    ],
    errorCode: null,
    ...overrides,
  };
}

export function studioPost(id: string, overrides: Partial<StudioPost> = {}): StudioPost {
  return {
    id,
    title: `投稿 ${id}`,
    common_caption: "本文",
    platforms: ["facebook"],
    platform_overrides: {},
    media_ids: [],
    status: "draft",
    current_revision: 1,
    updated_at: "2026-09-02T01:00:00Z",
    scheduled_at_utc: null,
    targets: [],
    ...overrides,
  };
}

export function json(status: number, value: unknown, statusText = "OK"): ProjectApiResponse {
  const text = value === undefined ? "" : JSON.stringify(value);
  return { status, statusText, url: "https://project.test/", headers: [], body: Array.from(new TextEncoder().encode(text)) };
}

type Handler = (args: Record<string, unknown>) => unknown;
type ApiHandler = (request: RelayedRequest) => unknown;

export function installStudioService() {
  const requests: RelayedRequest[] = [];
  const service = {
    sessions: [] as ProjectSessionView[],
    posts: {} as Record<string, StudioPost[]>,
    handlers: {} as Record<string, Handler>,
    /** Answers relayed requests; the default lists `posts` and answers 200 {} otherwise. */
    api: ((request: RelayedRequest) =>
      request.method === "GET" && request.path === "/v1/student/posts" ? json(200, { posts: service.posts[request.projectId] ?? [] }) : json(200, {})) as ApiHandler,
    requests,
  };
  const fake = installFakeBridge((cmd, rawArgs) => {
    const args = (rawArgs ?? {}) as Record<string, unknown>;
    const custom = service.handlers[cmd];
    if (custom) return custom(args);
    switch (cmd) {
      case "tolmira_project_sessions":
        return service.sessions;
      case "tolmira_project_api_request": {
        const request = args.request as RelayedRequest & { body?: number[] };
        const relayed: RelayedRequest = { ...request };
        if (request.body) relayed.body = JSON.parse(new TextDecoder().decode(Uint8Array.from(request.body)));
        requests.push(relayed);
        return service.api(relayed);
      }
      default:
        return null;
    }
  });
  return { ...fake, service, requests, commands: () => fake.calls.map((call) => call.cmd) };
}
