import "./LibraryApp.css";
import "../library/notices.css";
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { loadPostingSchedule, validateLibrary } from "../shell/commands";
import { DataText } from "../shell/DataText";
import { errorMessageOf } from "../shell/errors";
import { isolatedFileText, isolatedText } from "../shell/textFromData";
import { wideOnlyTextClass } from "../shell/VisuallyHidden";
import { emptyPostingSchedule, normalizePostingSchedule, type PostingScheduleDocument } from "../posting/schedule";
import { AccountProvider, useAccount } from "../accounts/AccountContext";
import { AccountSelector } from "../accounts/AccountSelector";
import { LibraryGate } from "../library/LibraryGate";
import { LibraryHealthStatus } from "../library/LibraryHealthStatus";
import { LibraryHealthReportsProvider, useHealthReportsFor } from "../library/healthReports";
import { chooseLibraryFolder, LIBRARY_ERROR_FALLBACK, openLibraryAtStartup } from "../library/libraryRoot";
import { AiChatLauncher } from "../templates/AiChatLauncher";
import { CentralApiSessionButton } from "../templates/CentralApiSessionButton";
import { lazyComponent, preloadAfterFrame } from "../shell/lazyComponent";
import { useScrollToTopOn } from "../shell/useScrollToTop";
import { isViewAvailable, SideNavigation } from "./SideNavigation";
import type { LibraryHealth } from "../library/types";
import type { LibraryView } from "./SideNavigation";
import type { AccountsProbe } from "../accounts/types";

// The views behind the navigation are chunks of their own, with their style sheets. The asset
// search, the view a library opens on, is asked for as the workspace mounts, the others once it is
// there and a frame has been drawn: the first frame (the library gate) waits for none of them.
const AssetSearchView = lazyComponent(() => import("../library/AssetSearchView").then((module) => module.AssetSearchView));
const AccountProfilesView = lazyComponent(() => import("../posting/AccountProfilesView").then((module) => module.AccountProfilesView));
const IdentitiesView = lazyComponent(() => import("../library/IdentitiesView").then((module) => module.IdentitiesView));
const InsightsView = lazyComponent(() => import("../templates/insights/InsightsView").then((module) => module.InsightsView));
const ManualPostView = lazyComponent(() => import("../posting/ManualPostView").then((module) => module.ManualPostView));
const PostingCalendar = lazyComponent(() => import("../posting/PostingCalendar").then((module) => module.PostingCalendar));
const TemplateView = lazyComponent(() => import("../templates/TemplateView").then((module) => module.TemplateView));

type Schedule = Readonly<PostingScheduleDocument>;

/** The library workspace: finds a library, then shows its frame with one view at a time. */
export function LibraryApp() {
  const [probe, setProbe] = useState<AccountsProbe>();
  const [error, setError] = useState<string>();
  const [loading, setLoading] = useState(true);
  const [view, setView] = useState<LibraryView>("library");
  const [schedule, setSchedule] = useState<Schedule>(emptyPostingSchedule);
  const [health, setHealth] = useState<LibraryHealth>();
  const [reloadCount, setReloadCount] = useState(0);
  const root = probe?.root;
  // Answers that arrive after the library changed (or the workspace went) belong to no one.
  const rootRef = useRef<string | undefined>(undefined);
  rootRef.current = root;
  const mounted = useRef(false);
  useEffect(() => {
    // The other views wait for it, so they never hold up the view a library opens on.
    void AssetSearchView.preload().then(() => preloadAfterFrame([AccountProfilesView, IdentitiesView, InsightsView, ManualPostView, PostingCalendar, TemplateView]));
  }, []);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    let current = true;
    void openLibraryAtStartup(() => current)
      .catch((failure: unknown) => ({ error: errorMessageOf(failure, LIBRARY_ERROR_FALLBACK) }))
      .then((outcome) => {
        if (!current || outcome === undefined) return;
        if ("probe" in outcome) {
          setProbe(outcome.probe);
          setError(undefined);
        } else {
          setError(outcome.error);
        }
        setLoading(false);
      });
    return () => {
      current = false;
    };
  }, []);

  useEffect(() => {
    if (root === undefined) return;
    let current = true;
    void loadPostingSchedule(root).then(
      (value) => current && setSchedule(normalizePostingSchedule(value)),
      () => current && setSchedule(emptyPostingSchedule),
    );
    return () => {
      current = false;
    };
  }, [root]);

  const changeRoot = useCallback(async () => {
    setLoading(true);
    try {
      const choice = await chooseLibraryFolder(() => mounted.current);
      if (choice?.kind === "opened") {
        setProbe(choice.probe);
        setHealth(undefined);
        setError(undefined);
      }
    } catch (failure) {
      if (mounted.current) setError(errorMessageOf(failure, LIBRARY_ERROR_FALLBACK));
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  const revalidate = useCallback(async () => {
    if (root === undefined) return;
    const result = await validateLibrary<LibraryHealth>(root);
    if (rootRef.current === root) setHealth(result);
  }, [root]);

  // What the editing dialogs learn of the library's health keeps the header true.
  const showHealth = useCallback(
    (shown: LibraryHealth) => {
      if (root !== undefined && rootRef.current === root) setHealth(shown);
    },
    [root],
  );
  const healthReports = useHealthReportsFor({ showHealth, revalidate });

  /** Reloads the schedule; a failure reaches the caller and the old schedule stays. */
  const reloadSchedule = useCallback(async () => {
    if (root === undefined) return;
    const value = await loadPostingSchedule(root);
    if (rootRef.current === root) setSchedule(normalizePostingSchedule(value));
  }, [root]);

  if (probe === undefined) {
    if (loading) return <LibraryGate eyebrow="OPENING LIBRARY" title="アカウント定義を読み込んでいます" busy />;
    return <LibraryGate eyebrow="LIBRARY REQUIRED" title="素材ライブラリを開けません" message={error} onChooseRoot={() => void changeRoot()} />;
  }

  return (
    // A new root, or a changed orchestrator connection, mounts every view afresh.
    <AccountProvider key={`${probe.root}\u0000${reloadCount}`} accounts={probe.accounts}>
      <LibraryHealthReportsProvider value={healthReports}>
        <LibraryShell
          probe={probe}
          view={view}
          onView={setView}
          health={health}
          error={error}
          onDismissError={() => setError(undefined)}
          onError={setError}
          changingRoot={loading}
          onChangeRoot={() => void changeRoot()}
          onRevalidate={revalidate}
          onSessionChanged={() => setReloadCount((count) => count + 1)}
          schedule={schedule}
          onReloadSchedule={reloadSchedule}
        />
      </LibraryHealthReportsProvider>
    </AccountProvider>
  );
}

interface LibraryShellProps {
  probe: AccountsProbe;
  view: LibraryView;
  onView: (view: LibraryView) => void;
  health: LibraryHealth | undefined;
  error: string | undefined;
  onDismissError: () => void;
  onError: (message: string) => void;
  changingRoot: boolean;
  onChangeRoot: () => void;
  onRevalidate: () => Promise<void>;
  onSessionChanged: () => void;
  schedule: Schedule;
  onReloadSchedule: () => Promise<void>;
}

function LibraryShell(props: LibraryShellProps) {
  const { probe, view, onView, health, error, onError, onRevalidate } = props;
  const { account } = useAccount();
  const [validating, setValidating] = useState(false);
  // Identities and insights exist only for some accounts; without them the stock library shows.
  const shownView = isViewAvailable(view, account) ? view : "library";
  useScrollToTopOn(shownView);
  useEffect(() => {
    if (shownView !== view) onView(shownView);
  }, [shownView, view, onView]);

  const validateFromHeader = async () => {
    setValidating(true);
    try {
      await onRevalidate();
    } catch (failure) {
      onError(errorMessageOf(failure, LIBRARY_ERROR_FALLBACK));
    } finally {
      setValidating(false);
    }
  };

  return (
    <div className="app-shell">
      <header className="app-header">
        <a className="brand" href="/" aria-label="Velmora ホーム">
          <span className="brand__mark" aria-hidden="true">
            VL
          </span>
          <span className="brand__text" aria-hidden="true">
            <strong>VELMORA</strong>
            <small>MEDIA OPERATIONS</small>
          </span>
        </a>
        <AccountSelector accounts={probe.accounts} />
        <div className="app-header__actions">
          {account !== undefined && <AiChatLauncher root={probe.root} account={account} compact />}
          <CentralApiSessionButton onChanged={props.onSessionChanged} />
          {health !== undefined ? (
            <LibraryHealthStatus health={health} onRevalidate={onRevalidate} />
          ) : (
            // Narrow windows show the check mark alone: the words stay its tooltip and its name.
            <button type="button" className="secondary-action header-validate" title="ライブラリを検証" disabled={validating} onClick={() => void validateFromHeader()}>
              <span className="header-validate__mark" aria-hidden="true">
                ✓
              </span>
              <span className={`${wideOnlyTextClass} header-validate__text`}>ライブラリを検証</span>
            </button>
          )}
        </div>
      </header>

      <aside className="side-navigation" aria-label="メインナビゲーション">
        <SideNavigation view={shownView} onSelect={onView} />
        <div className="side-navigation__footer">
          <button
            type="button"
            className="root-button"
            aria-label="フォルダを変更"
            title={isolatedFileText(probe.root)}
            disabled={props.changingRoot}
            onClick={props.onChangeRoot}
          >
            <span className="root-button__icon" aria-hidden="true">
              ⌘
            </span>
            <span className="root-button__text">
              <small>LIBRARY ROOT</small>
              <strong>フォルダを変更</strong>
            </span>
          </button>
          {account !== undefined && (
            <div className="side-navigation__account" title={isolatedText(account.displayName)}>
              <span className="account-icon account-icon--large" aria-hidden="true">
                {account.icon || "—"}
              </span>
              <span className="side-navigation__account-text">
                <small>CURRENT ACCOUNT</small>
                <strong>
                  <DataText text={account.displayName} />
                </strong>
              </span>
            </div>
          )}
        </div>
      </aside>

      <div className="app-content">
        {error !== undefined && (
          <div className="root-selection-alert" role="alert">
            <div>
              <strong>フォルダを変更できませんでした</strong>
              <p>{error}</p>
            </div>
            <button type="button" className="root-selection-alert__close" aria-label="閉じる" onClick={props.onDismissError}>
              ×
            </button>
          </div>
        )}
        <WorkspaceView {...props} view={shownView} />
      </div>
    </div>
  );
}

function SingleColumn({ children }: { children?: ReactNode }) {
  return <main className="workspace workspace--single">{children}</main>;
}

function WorkspaceView({ probe, view, onView, schedule, onReloadSchedule }: LibraryShellProps) {
  const { account } = useAccount();
  const { root, accounts } = probe;
  switch (view) {
    case "library":
      return <AssetSearchView key="library" root={root} audience="common" accounts={accounts} />;
    case "brand":
      return <AssetSearchView key="brand" root={root} audience="brand" accounts={accounts} />;
    case "identities":
      return <IdentitiesView root={root} accounts={accounts} />;
    case "templates":
      return <SingleColumn>{account && <TemplateView key={account.slug} root={root} account={account} />}</SingleColumn>;
    case "insights":
      return <SingleColumn>{account && <InsightsView key={account.slug} root={root} account={account} onManageConnections={() => onView("profiles")} />}</SingleColumn>;
    case "manual":
      return (
        <SingleColumn>
          {account && (
            <ManualPostView
              key={account.slug}
              root={root}
              account={account}
              onAdded={async () => {
                await onReloadSchedule();
                onView("calendar");
              }}
            />
          )}
        </SingleColumn>
      );
    case "calendar":
      return (
        <SingleColumn>
          {account && (
            <PostingCalendar
              key={account.slug}
              schedule={schedule}
              accounts={accounts}
              root={root}
              accountSlug={account.slug}
              onScheduleChanged={() => onReloadSchedule().catch(() => undefined)}
            />
          )}
        </SingleColumn>
      );
    case "profiles":
      return (
        <SingleColumn>
          <AccountProfilesView accounts={accounts} root={root} />
        </SingleColumn>
      );
  }
}
