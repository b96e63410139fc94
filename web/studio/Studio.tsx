import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
// The studio's palette and shared pieces come first, so that every component sheet follows them.
import "./theme.css";
import "./Studio.css";
import { ApprovalDialog } from "./ApprovalDialog";
import { confirmAsync, leaveProject, loadProjectSessions } from "./commands";
import { DraftsView } from "./DraftsView";
import { studioErrorMessage } from "./format";
import { JoinScreen, StudioLoadingScreen } from "./JoinScreen";
import { countPosts, readyPlatformNames } from "./postRules";
import { fetchPosts, retryPostTarget } from "./projectService";
import { StudioBrand } from "./StudioBrand";
import { StudioHome } from "./StudioHome";
import type { EditingValue, ProjectSessionView, StudioPost, StudioSection } from "./types";
import { lazyComponent } from "../shell/lazyComponent";
import { useLatestRequest } from "../shell/useLatestRequest";

// The sections behind the navigation are fetched when first shown; the drafts and their final
// check stay in the workspace's chunk, the first thing its home opens.
const AnalyticsView = lazyComponent(() => import("./AnalyticsView").then((module) => module.AnalyticsView));
const PostList = lazyComponent(() => import("./PostList").then((module) => module.PostList));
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
  const [sessions, setSessions] = useState<ProjectSessionView[] | undefined>(undefined);
  const [activeId, setActiveId] = useState<string | null>(readStoredProject);
  const [joining, setJoining] = useState(false);
  const [section, setSection] = useState<StudioSection>("home");
  const [posts, setPosts] = useState<StudioPost[]>([]);
  const [postsLoading, setPostsLoading] = useState(false);
  const [editing, setEditing] = useState<EditingValue>(null);
  const [approving, setApproving] = useState<StudioPost | null>(null);
  const [error, setError] = useState<string | null>(null);

  // Answers are judged against the project active when they arrive, not when they were asked for.
  const activeRef = useRef<string | null>(activeId);
  const beginPostsLoad = useLatestRequest();

  const makeActive = useCallback((projectId: string | null) => {
    if (activeRef.current !== projectId) {
      // An open editor or final check belongs to the project it was opened in.
      setEditing(null);
      setApproving(null);
      setPosts([]);
    }
    activeRef.current = projectId;
    setActiveId(projectId);
    storeProject(projectId);
  }, []);

  const refreshSessions = useCallback(async () => {
    try {
      const list = await loadProjectSessions();
      setSessions(list);
      const available = list.filter((session) => session.available);
      const chosen = available.find((session) => session.projectId === activeRef.current) ?? available[0];
      makeActive(chosen ? chosen.projectId : null);
      setError(null);
    } catch (failure) {
      setSessions([]);
      setError(studioErrorMessage(failure));
    }
  }, [makeActive]);

  const loadPosts = useCallback(
    async (projectId: string) => {
      const isLatest = beginPostsLoad();
      const stillWanted = () => isLatest() && activeRef.current === projectId;
      setPostsLoading(true);
      try {
        const list = await fetchPosts(projectId);
        if (!stillWanted()) return;
        setPosts(list);
        setError(null);
      } catch (failure) {
        if (!stillWanted()) return;
        setPosts([]);
        setError(studioErrorMessage(failure));
      } finally {
        if (isLatest()) setPostsLoading(false);
      }
    },
    [beginPostsLoad],
  );

  useEffect(() => {
    void refreshSessions();
  }, [refreshSessions]);

  const chooseProject = useCallback(
    (projectId: string) => {
      makeActive(projectId);
      setEditing(null);
      setApproving(null);
      setSection("home");
    },
    [makeActive],
  );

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

  const counts = useMemo(() => countPosts(posts), [posts]);
  const readyPlatforms = useMemo(() => readyPlatformNames(activeSession), [activeSession]);

  const reportFailure = useCallback((failure: unknown) => setError(studioErrorMessage(failure)), []);

  const onJoined = useCallback(
    async (projectId: string) => {
      await refreshSessions();
      chooseProject(projectId);
      setJoining(false);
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

  const resend = async (post: StudioPost, platform: string) => {
    if (!activeSession) return;
    try {
      await retryPostTarget(activeSession.projectId, post.id, platform);
      await loadPosts(activeSession.projectId);
    } catch (failure) {
      reportFailure(failure);
    }
  };

  if (sessions === undefined) return <StudioLoadingScreen />;
  if (available.length === 0 || joining) {
    return (
      <JoinScreen
        initialError={error}
        canCancel={available.length > 0}
        onCancel={() => setJoining(false)}
        onJoined={onJoined}
      />
    );
  }
  if (!activeSession || !activeSession.project) return <StudioLoadingScreen />;

  const projectId = activeSession.projectId;
  const reloadPosts = () => loadPosts(projectId);

  let content: ReactNode;
  switch (section) {
    case "home":
      content = (
        <StudioHome
          session={activeSession}
          counts={counts}
          onCreate={() => {
            setEditing("new");
            setSection("drafts");
          }}
        />
      );
      break;
    case "drafts":
      content = (
        <DraftsView
          session={activeSession}
          posts={posts}
          postsLoading={postsLoading}
          editing={editing}
          readyPlatforms={readyPlatforms}
          onCreate={() => setEditing("new")}
          onEdit={(post) => setEditing(post)}
          onCancelEdit={() => setEditing(null)}
          onApprove={(post) => setApproving(post)}
          onError={reportFailure}
          onSaved={async () => {
            setEditing(null);
            await reloadPosts();
          }}
        />
      );
      break;
    case "materials":
      content = <SharedMaterialsView projectId={projectId} />;
      break;
    case "scheduled":
      content = (
        <PostList
          title="投稿予定"
          emptyText="予約された投稿はまだありません"
          posts={posts.filter((post) => post.status !== "draft")}
          onEdit={(post) => setEditing(post)}
          onApprove={(post) => setApproving(post)}
          onResend={resend}
        />
      );
      break;
    case "analytics":
      content = <AnalyticsView projectId={projectId} publishedCount={counts.published} />;
      break;
  }

  return (
    <div className="tolmira-studio">
      <header className="tolmira-studio__header">
        <StudioBrand />
        <label className="tolmira-project-switcher">
          <span>運用プロジェクト</span>
          <select value={projectId} onChange={(event) => chooseProject(event.target.value)}>
            {available.map((session) => (
              <option key={session.projectId} value={session.projectId}>
                {session.project?.name || session.projectId}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="tolmira-studio__join-another" onClick={() => setJoining(true)}>
          ＋ プロジェクトへ参加
        </button>
      </header>
      <nav className="tolmira-studio__nav" aria-label="スタジオ">
        {SECTIONS.map((entry) => (
          <button
            type="button"
            key={entry.id}
            className={entry.id === section ? "is-active" : undefined}
            aria-current={entry.id === section ? "page" : undefined}
            aria-label={entry.label}
            title={entry.label}
            onClick={() => setSection(entry.id)}
          >
            <span className="tolmira-studio__nav-icon" aria-hidden="true">
              {entry.icon}
            </span>
            <span className="tolmira-studio__nav-label">{entry.label}</span>
          </button>
        ))}
      </nav>
      <main className="tolmira-studio__main">
        {error && (
          <div className="tolmira-studio__error" role="alert">
            {error}
          </div>
        )}
        <div className="tolmira-studio__section" key={`${section}:${projectId}`}>
          {content}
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
          onClose={() => setApproving(null)}
          onApproved={async () => {
            setApproving(null);
            await reloadPosts();
            setSection("scheduled");
          }}
          onError={reportFailure}
        />
      )}
    </div>
  );
}
