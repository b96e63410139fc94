import { type ReactNode, useEffect, useState } from "react";
import { isCentralApiConfigured } from "../shell/centralApi";
import { DataText } from "../shell/DataText";
import { loadAccounts, resolveDefaultRoot } from "../shell/commands";
import { errorMessageOf } from "../shell/errors";
import { usePreloadAfterFrame } from "../shell/lazyComponent";
import { fetchTemplateBlueprint, type AccountTemplate } from "../shell/orchestrator";
import { mediaSourceOf } from "./analysisLinks";
import { AccountTypeBadge } from "./AccountTypeBadge";
import { AiChatLauncher } from "./AiChatLauncher";
import type { TeacherVideoBlueprintInput } from "./blueprint";
import { BlueprintEditorModule, LazyTeacherVideoEditor } from "./LazyTeacherVideoEditor";
import { accountTypeOf, findActiveAccount, scriptTabEnabled, type TemplateAccount } from "../accounts/templateAccount";
import { TeacherSourceSetup } from "./TeacherSourceSetup";
import "./templateControls.css";
import "./TemplateEditorWindow.css";

interface AccountsProbe {
  root: string;
  accounts: TemplateAccount[];
}

export interface TemplateEditorState {
  root: string;
  account: TemplateAccount;
}

export type TemplateEditorSection = "blueprint" | "script";

type Gate = { kind: "preparing" } | { kind: "failed"; message: string } | { kind: "ready"; state: TemplateEditorState };

const openFallback = "テンプレートを開けませんでした。";

/**
 * The window's account: the query's `account` among the active accounts of the query's root (the
 * default root when the query has none), with the canonical root the account loading returns.
 */
export async function resolveEditorState(search: string): Promise<TemplateEditorState> {
  const query = new URLSearchParams(search);
  const slug = query.get("account") ?? "";
  const root = query.get("root") || (await resolveDefaultRoot());
  const probe = await loadAccounts<AccountsProbe>(root);
  const account = findActiveAccount(probe.accounts, slug);
  if (!account) throw new Error("編集するアカウントが見つかりません。");
  return { root: probe.root, account };
}

/** The script section exists for type B accounts whose script tab is on; the version's type rules. */
export function hasScriptSection(account: TemplateAccount, template: AccountTemplate | null | undefined): boolean {
  const type = template?.latestVersion?.accountType || accountTypeOf(account);
  return type === "B" && scriptTabEnabled(account);
}

export interface TemplateEditorWindowProps {
  initialState?: TemplateEditorState;
  initialCentralTemplate?: AccountTemplate;
  initialSection?: TemplateEditorSection;
  /** The script section's view; the frame that opens the window supplies it. */
  scriptSection: (state: TemplateEditorState) => ReactNode;
}

export function TemplateEditorWindow({ initialState, initialCentralTemplate, initialSection = "blueprint", scriptSection }: TemplateEditorWindowProps) {
  const [gate, setGate] = useState<Gate>(initialState ? { kind: "ready", state: initialState } : { kind: "preparing" });
  // The editor's chunk is fetched while the window finds its account, once the gate is drawn.
  usePreloadAfterFrame([BlueprintEditorModule]);
  useEffect(() => {
    if (initialState) return;
    let current = true;
    resolveEditorState(window.location.search).then(
      (state) => current && setGate({ kind: "ready", state }),
      (error: unknown) => current && setGate({ kind: "failed", message: errorMessageOf(error, openFallback) }),
    );
    return () => {
      current = false;
    };
  }, [initialState]);

  return (
    <main data-window="template-editor" className="template-editor-window">
      {gate.kind === "ready" ? (
        <TemplateEditorWorkspace state={gate.state} initialCentralTemplate={initialCentralTemplate} initialSection={initialSection} scriptSection={scriptSection} />
      ) : (
        <section className="template-editor-gate" role={gate.kind === "failed" ? "alert" : "status"}>
          <h1>{gate.kind === "failed" ? "テンプレートを開けません" : "テンプレートを準備しています"}</h1>
          {gate.kind === "failed" && <p>{gate.message}</p>}
        </section>
      )}
    </main>
  );
}

interface FetchedBlueprint {
  versionId: string;
  document: TeacherVideoBlueprintInput;
}

/** The orchestrator's blueprint of the latest version, fetched again whenever a new one appears. */
function useVersionBlueprint(template: AccountTemplate | null | undefined) {
  const versionId = template?.latestVersion?.id;
  const blueprintKey = template?.latestVersion?.blueprintKey;
  const [fetched, setFetched] = useState<FetchedBlueprint>();
  const [error, setError] = useState("");
  useEffect(() => {
    setFetched(undefined);
    setError("");
    if (!blueprintKey || !versionId) return;
    let current = true;
    fetchTemplateBlueprint<TeacherVideoBlueprintInput>(versionId).then(
      (document) => current && setFetched({ versionId, document }),
      (failure: unknown) => current && setError(errorMessageOf(failure, openFallback)),
    );
    return () => {
      current = false;
    };
  }, [blueprintKey, versionId]);
  return { fetched, error };
}

function TemplateEditorWorkspace({
  state,
  initialCentralTemplate,
  initialSection,
  scriptSection,
}: {
  state: TemplateEditorState;
  initialCentralTemplate: AccountTemplate | undefined;
  initialSection: TemplateEditorSection;
  scriptSection: (state: TemplateEditorState) => ReactNode;
}) {
  const { root, account } = state;
  const [centralTemplate, setCentralTemplate] = useState<AccountTemplate | null | undefined>(initialCentralTemplate);
  const [section, setSection] = useState<TemplateEditorSection>(initialSection);
  const blueprint = useVersionBlueprint(centralTemplate);
  const latest = centralTemplate?.latestVersion;
  const accountType = latest?.accountType || accountTypeOf(account);
  const scriptAllowed = hasScriptSection(account, centralTemplate);
  const shown: TemplateEditorSection = section === "script" && scriptAllowed ? "script" : "blueprint";

  const sections: [TemplateEditorSection, string][] = [["blueprint", "ブループリント"]];
  if (scriptAllowed) sections.push(["script", "台本・撮影指示"]);

  return (
    <div className="template-editor-layout">
      <header className="template-editor-header">
        <span className="template-editor-icon" aria-hidden="true">
          {account.icon || account.slug.slice(0, 1).toUpperCase()}
        </span>
        <div className="template-editor-identity">
          <strong>
            <DataText text={account.displayName || account.slug} />
          </strong>
          <span>テンプレート編集</span>
        </div>
        <AccountTypeBadge type={accountType} />
        <AiChatLauncher root={root} account={account} compact />
      </header>
      <TeacherSourceSetup account={account} initialTemplate={initialCentralTemplate} onVersionChanged={setCentralTemplate} />
      <nav className="template-editor-sections" aria-label="編集セクション">
        {sections.map(([id, label]) => (
          <button
            key={id}
            type="button"
            className={`template-editor-section-button${shown === id ? " is-current" : ""}`}
            aria-current={shown === id ? "page" : undefined}
            onClick={() => setSection(id)}
          >
            {label}
          </button>
        ))}
      </nav>
      <div className="template-editor-content">
        {shown === "script" ? (
          scriptSection(state)
        ) : (
          <BlueprintSection root={root} account={account} centralTemplate={centralTemplate} fetched={blueprint.fetched} fetchError={blueprint.error} />
        )}
      </div>
    </div>
  );
}

function BlueprintSection({
  root,
  account,
  centralTemplate,
  fetched,
  fetchError,
}: {
  root: string;
  account: TemplateAccount;
  centralTemplate: AccountTemplate | null | undefined;
  fetched: FetchedBlueprint | undefined;
  fetchError: string;
}) {
  const latest = centralTemplate?.latestVersion;
  if (fetchError !== "") {
    return (
      <p className="template-editor-notice template-editor-notice--error" role="alert">
        教師動画の分析結果を読み込めませんでした: {fetchError}
      </p>
    );
  }
  const awaitingAnswer = isCentralApiConfigured() && centralTemplate === undefined;
  const awaitingBlueprint = Boolean(latest?.blueprintKey) && fetched?.versionId !== latest?.id;
  if (awaitingAnswer || awaitingBlueprint) {
    return (
      <p className="template-editor-notice" role="status">
        中央AIの分析結果をタイムラインへ反映しています…
      </p>
    );
  }
  if (latest && !latest.blueprintKey && (latest.status === "analyzing" || latest.status === "draft")) {
    return (
      <p className="template-editor-notice" role="status">
        教師動画を分析しています。完了すると、このテンプレートのタイムラインへ自動反映されます。
      </p>
    );
  }
  return (
    <LazyTeacherVideoEditor
      root={root}
      account={account}
      templateVersionId={latest?.id}
      teacherVideoUrl={mediaSourceOf(latest?.mainTeacherVideoPreviewUrl)}
      blueprint={fetched?.document}
    />
  );
}
