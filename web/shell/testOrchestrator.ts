// A recording stand-in for the desktop bridge with the orchestrator behind its relay, for the chat,
// session and insights tests: native commands and relayed requests are answered by replaceable
// handlers, and every call is kept in order.
import { vi } from "vitest";
import type { CentralApiRequest, CentralApiResponse } from "./centralApi";
import { installFakeBridge } from "./testBridge";

export const TEST_ORIGIN = "https://central.example";

export interface RelayedCall {
  method: string;
  path: string;
  headers: [string, string][];
  /** The body parsed as JSON, the text when it is not JSON, undefined without one. */
  body?: unknown;
}

export function answer(status: number, value?: unknown, statusText = status === 200 ? "OK" : ""): CentralApiResponse {
  const text = value === undefined ? "" : JSON.stringify(value);
  return {
    status,
    statusText,
    url: `${TEST_ORIGIN}/`,
    headers: [["content-type", "application/json"]],
    body: Array.from(new TextEncoder().encode(text)),
  };
}

function decodeBody(body: number[] | null): unknown {
  if (body === null) return undefined;
  const text = new TextDecoder().decode(Uint8Array.from(body));
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

type CommandHandler = (args: Record<string, unknown>) => unknown;
type RequestHandler = (call: RelayedCall) => unknown;

/**
 * Installs the bridge with the orchestrator origin configured. `commands` answers native commands
 * by name (a missing one answers null); `routes` answers relayed requests by "METHOD /path"
 * (a missing one answers 404).
 */
export function installOrchestrator(configured = true) {
  vi.stubEnv("VITE_TEMPLATE_API_URL", configured ? TEST_ORIGIN : "");
  const env = {
    commands: {} as Record<string, CommandHandler>,
    routes: {} as Record<string, RequestHandler>,
    requests: [] as RelayedCall[],
  };
  const fake = installFakeBridge((cmd, rawArgs) => {
    const args = (rawArgs ?? {}) as Record<string, unknown>;
    if (cmd === "central_api_request") {
      const request = args.request as CentralApiRequest;
      const call: RelayedCall = { method: request.method, path: request.path, headers: request.headers };
      const body = decodeBody(request.body);
      if (body !== undefined) call.body = body;
      env.requests.push(call);
      const route = env.routes[`${request.method} ${request.path}`];
      return route ? route(call) : answer(404, { error: "not_found" }, "Not Found");
    }
    const handler = env.commands[cmd];
    return handler ? handler(args) : null;
  });
  return {
    ...env,
    calls: fake.calls,
    bridge: fake.bridge,
    remove: fake.remove,
    /** Native commands in order, relayed requests as "METHOD /path". */
    trail: () =>
      fake.calls.map((call) => {
        if (call.cmd !== "central_api_request") return call.cmd;
        const request = (call.args as { request: CentralApiRequest }).request;
        return `${request.method} ${request.path}`;
      }),
  };
}
