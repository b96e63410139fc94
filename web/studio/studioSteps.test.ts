// @vitest-environment node
import { describe, expect, it } from "vitest";
import { initialStudioState, type StudioAction, studioReducer, type StudioState } from "./studioSteps";
import type { ProjectSessionView, StudioPost } from "./types";

const post = { id: "p1", common_caption: "本文" } as StudioPost;
const session = { projectId: "a", available: true, project: null, device: null, platforms: {} } as ProjectSessionView;
const fresh = initialStudioState("a");
const working: StudioState = { ...fresh, sessions: [session], section: "drafts", posts: [post], editing: post, approving: post, error: "前の失敗" };

describe("studio steps", () => {
  const table: [string, StudioState, StudioAction, Partial<StudioState>][] = [
    ["a session list arrives", fresh, { type: "sessionsLoaded", sessions: [session] }, { sessions: [session], activeId: "a" }],
    ["a failed session list leaves no projects and tells why", fresh, { type: "sessionsFailed", message: "読み込めません" }, { sessions: [], error: "読み込めません" }],
    [
      "another project drops the editor, the final check and the posts",
      working,
      { type: "projectActivated", projectId: "b" },
      { activeId: "b", editing: null, approving: null, posts: [], section: "drafts" },
    ],
    ["the same project keeps them", working, { type: "projectActivated", projectId: "a" }, { activeId: "a", editing: post, approving: post, posts: [post] }],
    ["no project at all", working, { type: "projectActivated", projectId: null }, { activeId: null, posts: [] }],
    [
      "a chosen project opens on its home, even the same one",
      working,
      { type: "projectChosen", projectId: "a" },
      { section: "home", editing: null, approving: null, posts: [post] },
    ],
    ["posts load", fresh, { type: "postsLoading" }, { postsLoading: true }],
    [
      "loaded posts replace the list and clear the error",
      { ...working, postsLoading: true },
      { type: "postsLoaded", posts: [] },
      { posts: [], error: null, postsLoading: true },
    ],
    ["failed posts empty the list and tell why", working, { type: "postsFailed", message: "取得できません" }, { posts: [], error: "取得できません" }],
    ["a settled load ends the loading", { ...fresh, postsLoading: true }, { type: "postsSettled" }, { postsLoading: false }],
    ["a failure is told", fresh, { type: "failed", message: "退出できません" }, { error: "退出できません" }],
    ["the error is cleared", working, { type: "errorCleared" }, { error: null }],
    ["the join screen opens and closes", fresh, { type: "joining", open: true }, { joining: true }],
    ["a section is shown, the editor kept", working, { type: "sectionShown", section: "scheduled" }, { section: "scheduled", editing: post }],
    ["a post is edited", fresh, { type: "editing", editing: post }, { editing: post }],
    ["the final check opens for a post", fresh, { type: "approving", post }, { approving: post }],
    ["a new draft opens the editor in the drafts", fresh, { type: "createRequested" }, { editing: "new", section: "drafts" }],
  ];

  it.each(table)("%s", (_name, state, action, expected) => {
    expect(studioReducer(state, action)).toMatchObject(expected);
  });

  it("starts on the home of the remembered project, with nothing loaded", () => {
    expect(fresh).toEqual({ activeId: "a", joining: false, section: "home", posts: [], postsLoading: false, editing: null, approving: null, error: null });
  });
});
