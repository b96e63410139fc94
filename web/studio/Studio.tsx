import { type Dispatch, useCallback, useEffect, useMemo, useReducer, useRef } from "react";
// The studio's palette and shared pieces come first, so that every component sheet follows them.
import "./theme.css";
import "./Studio.css";
import { ApprovalDialog } from "./ApprovalDialog";
import { confirmAsync, leaveProject, loadProjectSessions } from "./commands";
import { DraftsView } from "./DraftsView";
import { studioErrorMessage } from "./format";
import { JoinScreen, StudioLoadingScreen } from "./JoinScreen";
import { PostList } from "./PostList";
import { countPosts, readyPlatformNames } from "./postRules";
import { fetchPosts, retryPostTarget } from "./projectService";
import { StudioBrand } from "./StudioBrand";
import { StudioHome } from "./StudioHome";
import { initialStudioState, type StudioAction, studioReducer, type StudioState } from "./studioSteps";
import type { ProjectSessionView, StudioPost, StudioSection } from "./types";
import { EllipsisSelect } from "../shell/EllipsisSelect";
import { boundedText } from "../shell/textFromData";
import { lazyComponent, usePreloadAfterFrame } from "../shell/lazyComponent";
import { useLatestRequest } from "../shell/useLatestRequest";
import { useScrollToTopOn } from "../shell/useScrollToTop";

// The sections behind the navigation are chunks of their own, fetched once the workspace's first
// frame is drawn; the drafts, their list (also the scheduled posts' view) and their final check
// stay in the workspace's chunk, the first thing its home opens.
const AnalyticsView = lazyComponent(() => import("./AnalyticsView").then((module) => module.AnalyticsView));
const SharedMaterialsView = lazyComponent(() => import("./SharedMaterialsView").then((module) => module.SharedMaterialsView));

export const ACTIVE_PROJECT_KEY = "tolmira:studio:active-project";

const SECTIONS: readonly { id: StudioSection; icon: string; label: string }[] = [
  { id: "home", icon: "⌂", label: "ホーム" },
  { id: "drafts", icon: "＋", label: "下書き" },
  { id: "materials", icon: "▱", label: "共有素材" },
  { id: "scheduled", icon: "▦", label: "投稿予定" },
  { id: "analytics", icon: "⌁", label: "分析" },
];

// Storage can be unavailable (private modes, a full quota); the choice is then kept for this run only.
function readStoredProject(): string | null {
  try {
    return window.localStorage.getItem(ACTIVE_PROJECT_KEY);
  } catch {
    return null;
  }
}

function storeProject(projectId: string | null) {
  try {
    if (projectId === null) window.localStorage.removeItem(ACTIVE_PROJECT_KEY);
    else window.localStorage.setItem(ACTIVE_PROJECT_KEY, projectId);
  } catch {
    // Remembering the project is a convenience; the workspace works without it.
  }
}

export function Studio() {
  const [state, dispatch] = useReducer(studioReducer, undefined, () => initialStudioState(readStoredProject()));
  const { sessions, activeId, joining, section, posts, approving, error } = state;
  usePreloadAfterFrame([AnalyticsView, SharedMaterialsView]);
  useScrollToTopOn(section);

  // Answers are judged against the project active when they arrive, not when they were asked for.
  const activeRef = useRef<string | null>(activeId);
  const beginPostsLoad = useLatestRequest();

  const makeActive = useCallback((projectId: string | null) => {
    activeRef.current = projectId;
    dispatch({ type: "projectActivated", projectId });
    storeProject(projectId);
  }, []);

  const refreshSessions = useCallback(async () => {
    try {
      const list = await loadProjectSessions();
      dispatch({ type: "sessionsLoaded", sessions: list });
      const available = list.filter((session) => session.available);
      const chosen = available.find((session) => session.projectId === activeRef.current) ?? available[0];
      makeActive(chosen ? chosen.projectId : null);
      dispatch({ type: "errorCleared" });
    } catch (failure) {
      dispatch({ type: "sessionsFailed", message: studioErrorMessage(failure) });
    }
  }, [makeActive]);

  const loadPosts = useCallback(
    async (projectId: string) => {
      const isLatest = beginPostsLoad();
      const stillWanted = () => isLatest() && activeRef.current === projectId;
      dispatch({ type: "postsLoading" });
      try {
        const list = await fetchPosts(projectId);
        if (!stillWanted()) return;
        dispatch({ type: "postsLoaded", posts: list });
      } catch (failure) {
        if (!stillWanted()) return;
        dispatch({ type: "postsFailed", message: studioErrorMessage(failure) });
      } finally {
        if (isLatest()) dispatch({ type: "postsSettled" });
      }
    },
    [beginPostsLoad],
  );

  useEffect(() => {
    void refreshSessions();
  }, [refreshSessions]);

  const chooseProject = useCallback((projectId: string) => {
    activeRef.current = projectId;
    dispatch({ type: "projectChosen", projectId });
    storeProject(projectId);
  }, []);

  const available = useMemo(() => (sessions ?? []).filter((session) => session.available), [sessions]);
  const activeSession = available.find((session) => session.projectId === activeId);
  const activeSessionId = activeSession?.projectId ?? null;

  // Posts are asked for only once the session list says the project can be reached, so a project
  // remembered from an earlier run but since left is never queried.
  useEffect(() => {
    if (activeSessionId !== null) void loadPosts(activeSessionId);
  }, [activeSessionId, loadPosts]);

  // A joined project whose record cannot be read (or an answer without one) would leave the
  // loading screen up for good; fall back to the first project that can be shown.
  useEffect(() => {
    if (activeSession?.project) return;
    const fallback = available.find((session) => session.project && session.projectId !== activeId);
    if (fallback) makeActive(fallback.projectId);
  }, [activeSession, available, activeId, makeActive]);

  const reportFailure = useCallback((failure: unknown) => dispatch({ type: "failed", message: studioErrorMessage(failure) }), []);

  const onJoined = useCallback(
    async (projectId: string) => {
      await refreshSessions();
      chooseProject(projectId);
      dispatch({ type: "joining", open: false });
    },
    [refreshSessions, chooseProject],
  );

  const leave = async () => {
    if (!activeSession) return;
    const confirmed = await confirmAsync("この端末をプロジェクトから退出させますか？ローカルの復旧情報も削除されます。");
    if (!confirmed) return;
    try {
      await leaveProject(activeSession.projectId);
      await refreshSessions();
    } catch (failure) {
      reportFailure(failure);
    }
  };

  if (sessions === undefined) return <StudioLoadingScreen />;
  if (available.length === 0 || joining) {
    return <JoinScreen initialError={error} canCancel={available.length > 0} onCancel={() => dispatch({ type: "joining", open: false })} onJoined={onJoined} />;
  }
  if (!activeSession || !activeSession.project) return <StudioLoadingScreen />;

  const projectId = activeSession.projectId;
  const reloadPosts = () => loadPosts(projectId);

  return (
    <div className="tolmira-studio">
      <StudioHeader projectId={projectId} available={available} onChoose={chooseProject} onJoin={() => dispatch({ type: "joining", open: true })} />
      <StudioNav section={section} dispatch={dispatch} />
      <main className="tolmira-studio__main">
        {error && (
          <div className="tolmira-studio__error" role="alert">
            {error}
          </div>
        )}
        <div className="tolmira-studio__section" key={`${section}:${projectId}`}>
          <StudioSectionView state={state} session={activeSession} dispatch={dispatch} reloadPosts={reloadPosts} onError={reportFailure} />
        </div>
        {section === "home" && (
          <button type="button" className="tolmira-studio__leave" onClick={() => void leave()}>
            この端末をプロジェクトから退出
          </button>
        )}
      </main>
      {approving && (
        <ApprovalDialog
          post={approving}
          projectId={projectId}
          onClose={() => dispatch({ type: "approving", post: null })}
          onApproved={async () => {
            dispatch({ type: "approving", post: null });
            await reloadPosts();
            dispatch({ type: "sectionShown", section: "scheduled" });
          }}
        />
      )}
    </div>
  );
}

/** What the switcher shows for a session: its project's name, else its id, bounded as a name is. */
const projectName = (session: ProjectSessionView | undefined) => {
  const name = session?.project?.name || session?.projectId;
  return name === undefined ? undefined : boundedText(name);
};

function StudioHeader(props: { projectId: string; available: readonly ProjectSessionView[]; onChoose: (projectId: string) => void; onJoin: () => void }) {
  return (
    <header className="tolmira-studio__header">
      <StudioBrand />
      <label className="tolmira-project-switcher">
        <span className="tolmira-project-switcher__caption">運用プロジェクト</span>
        <EllipsisSelect
          fieldClassName="tolmira-project-switcher__field"
          shownClassName="tolmira-project-switcher__shown"
          shown={projectName(props.available.find((session) => session.projectId === props.projectId)) ?? ""}
          aria-label="運用プロジェクト"
          value={props.projectId}
          onChange={(event) => props.onChoose(event.target.value)}
        >
          {props.available.map((session) => (
            <option key={session.projectId} value={session.projectId}>
              {projectName(session)}
            </option>
          ))}
        </EllipsisSelect>
      </label>
      <button type="button" className="tolmira-studio__join-another" onClick={props.onJoin}>
        ＋ プロジェクトへ参加
      </button>
    </header>
  );
}

function StudioNav({ section, dispatch }: { section: StudioState["section"]; dispatch: Dispatch<StudioAction> }) {
  return (
    <nav className="tolmira-studio__nav" aria-label="スタジオ">
      {SECTIONS.map((entry) => (
        <button
          type="button"
          key={entry.id}
          className={entry.id === section ? "is-active" : undefined}
          aria-current={entry.id === section ? "page" : undefined}
          aria-label={entry.label}
          title={entry.label}
          onClick={() => dispatch({ type: "sectionShown", section: entry.id })}
        >
          <span className="tolmira-studio__nav-icon" aria-hidden="true">
            {entry.icon}
          </span>
          <span className="tolmira-studio__nav-label">{entry.label}</span>
        </button>
      ))}
    </nav>
  );
}

interface SectionViewProps {
  state: StudioState;
  session: ProjectSessionView;
  dispatch: Dispatch<StudioAction>;
  reloadPosts: () => Promise<void>;
  onError: (failure: unknown) => void;
}

/** The shown section of the active project. */
function StudioSectionView({ state, session, dispatch, reloadPosts, onError }: SectionViewProps) {
  const { posts, editing } = state;
  const projectId = session.projectId;
  const counts = useMemo(() => countPosts(posts), [posts]);
  const readyPlatforms = useMemo(() => readyPlatformNames(session), [session]);
  const edit = (post: StudioPost) => dispatch({ type: "editing", editing: post });
  const approve = (post: StudioPost) => dispatch({ type: "approving", post });

  const resend = async (post: StudioPost, platform: string) => {
    try {
      await retryPostTarget(projectId, post.id, platform);
      await reloadPosts();
    } catch (failure) {
      onError(failure);
    }
  };

  switch (state.section) {
    case "home":
      return <StudioHome session={session} counts={counts} onCreate={() => dispatch({ type: "createRequested" })} />;
    case "drafts":
      return (
        <DraftsView
          session={session}
          posts={posts}
          postsLoading={state.postsLoading}
          editing={editing}
          readyPlatforms={readyPlatforms}
          onCreate={() => dispatch({ type: "editing", editing: "new" })}
          onEdit={edit}
          onCancelEdit={() => dispatch({ type: "editing", editing: null })}
          onApprove={approve}
          onError={onError}
          onSaved={async () => {
            dispatch({ type: "editing", editing: null });
            await reloadPosts();
          }}
        />
      );
    case "materials":
      return <SharedMaterialsView projectId={projectId} />;
    case "scheduled":
      return (
        <PostList
          title="投稿予定"
          emptyText="予約された投稿はまだありません"
          posts={posts.filter((post) => post.status !== "draft")}
          onEdit={edit}
          onApprove={approve}
          onResend={resend}
        />
      );
    case "analytics":
      return <AnalyticsView projectId={projectId} publishedCount={counts.published} />;
  }
}
