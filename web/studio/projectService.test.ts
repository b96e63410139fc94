import { afterEach, describe, expect, it } from "vitest";
import { approvePost, fetchAnalytics, fetchPosts, fetchProjectMedia, postPath, retryPostTarget, savePost } from "./projectService";
import { installStudioService, json } from "./testService";

let env: ReturnType<typeof installStudioService> | undefined;
afterEach(() => {
  env?.remove();
  env = undefined;
});

const input = { commonCaption: "本文", platformOverrides: {}, platforms: ["facebook"], mediaIds: [] };
const approval = {
  scheduledAtUtc: null,
  confirmations: { targetsAndContent: true, rightsAndConsent: true, privacyAndConfidentiality: true, prohibitedExpressions: true },
};

describe("project service endpoints", () => {
  it("keeps a post id from changing the request path", () => {
    expect(postPath("post-1", "approve")).toBe("/v1/student/posts/post-1/approve");
    expect(postPath("../media/x")).toBe("/v1/student/posts/..%2Fmedia%2Fx");
  });

  it.each([
    ["a new draft", () => savePost("p1", undefined, input), "POST", "/v1/student/posts", input],
    ["an existing draft", () => savePost("p1", "post 1", input), "PUT", "/v1/student/posts/post%201", input],
    ["a final check", () => approvePost("p1", "post-1", approval), "POST", "/v1/student/posts/post-1/approve", approval],
    ["a resend", () => retryPostTarget("p1", "post-1", "threads"), "POST", "/v1/student/posts/post-1/retry", { platform: "threads" }],
    ["the post list", () => fetchPosts("p1"), "GET", "/v1/student/posts", undefined],
    ["the media list", () => fetchProjectMedia("p1"), "GET", "/v1/student/media", undefined],
    ["the analytics", () => fetchAnalytics("p1"), "GET", "/v1/student/analytics", undefined],
  ])("sends %s to its endpoint", async (_case, call, method, path, body) => {
    env = installStudioService();
    await call();
    const sent = body === undefined ? { headers: [] } : { headers: [["content-type", "application/json"]], body };
    expect(env.requests).toEqual([{ projectId: "p1", method, path, ...sent }]);
  });

  it.each([
    ["posts", () => fetchPosts("p1"), { posts: null }, []],
    ["media", () => fetchProjectMedia("p1"), {}, []],
    ["analytics", () => fetchAnalytics("p1"), null, {}],
  ])("reads a missing %s answer as empty", async (_case, call, answer, expected) => {
    env = installStudioService();
    env.service.api = () => json(200, answer);
    await expect(call()).resolves.toEqual(expected);
  });
});
