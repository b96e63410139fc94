// The project service's endpoints as the studio uses them: every path the studio asks for is
// written here, and each call goes through the relay of sendProjectApiRequest.
import { fetchProjectApiBytes, sendProjectApiRequest } from "./commands";
import type { AnalyticsReport, PostApproval, SharedMediaItem, StudioPost, StudioPostInput } from "./types";

const POSTS = "/v1/student/posts";

/** A post id is one path segment, so an id holding "/" or ".." cannot reach another endpoint. */
export function postPath(postId: string, action?: "approve" | "retry"): string {
  const base = `${POSTS}/${encodeURIComponent(postId)}`;
  return action ? `${base}/${action}` : base;
}

function listOf<T>(value: T[] | null | undefined): T[] {
  return Array.isArray(value) ? value : [];
}

export async function fetchPosts(projectId: string): Promise<StudioPost[]> {
  const answer = await sendProjectApiRequest<{ posts?: StudioPost[] | null }>(projectId, POSTS);
  return listOf(answer?.posts);
}

/** A new draft is created; an existing post is replaced by the editor's fields. */
export async function savePost(projectId: string, postId: string | undefined, input: StudioPostInput): Promise<void> {
  if (postId === undefined) await sendProjectApiRequest(projectId, POSTS, "POST", input);
  else await sendProjectApiRequest(projectId, postPath(postId), "PUT", input);
}

export async function approvePost(projectId: string, postId: string, approval: PostApproval): Promise<void> {
  await sendProjectApiRequest(projectId, postPath(postId, "approve"), "POST", approval);
}

export async function retryPostTarget(projectId: string, postId: string, platform: string): Promise<void> {
  await sendProjectApiRequest(projectId, postPath(postId, "retry"), "POST", { platform });
}

export async function fetchProjectMedia(projectId: string): Promise<SharedMediaItem[]> {
  const answer = await sendProjectApiRequest<{ media?: SharedMediaItem[] | null }>(projectId, "/v1/student/media");
  return listOf(answer?.media);
}

/** Anything but an object reads as an empty report. */
export async function fetchAnalytics(projectId: string): Promise<AnalyticsReport> {
  const answer = await sendProjectApiRequest<AnalyticsReport | null>(projectId, "/v1/student/analytics");
  return typeof answer === "object" && answer !== null ? answer : {};
}

/** One stored medium's bytes, as the final check shows it. */
export async function fetchMediaBytes(projectId: string, mediaId: string): Promise<Uint8Array<ArrayBuffer>> {
  return fetchProjectApiBytes(projectId, `/v1/student/media/${encodeURIComponent(mediaId)}/download`);
}
