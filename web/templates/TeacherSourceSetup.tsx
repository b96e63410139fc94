// The editor window's first panel: the teacher video of the account's template on the
// orchestrator. Uploading a file or importing addresses makes a new version that the orchestrator
// analyses; a person approves it; an approved or rejected version can be analysed again.
import { useEffect, useRef, useState } from "react";
import { CENTRAL_API_ORIGIN_SETTING, isCentralApiConfigured } from "../shell/centralApi";
import { errorObjectMessageOf } from "../shell/errors";
import { Pill } from "../shell/Pill";
import { classFromField } from "../shell/recordText";
import { pollPeriodMs } from "../shell/settings";
import { visuallyHiddenClass } from "../shell/VisuallyHidden";
import {
  approveTemplateVersion,
  fetchAccountTemplate,
  importTeacherVideoUrls,
  refreshTemplateAnalysis,
  retryTemplateAnalysis,
  uploadTeacherVideo,
  type AccountTemplate,
} from "../shell/orchestrator";
import { accountTypeOf, type TemplateAccount } from "../accounts/templateAccount";
import { teacherAnalysisErrorMessage, templateVersionText } from "./templateTexts";
import {
  addTeacherUrlRow,
  canAddTeacherUrlRow,
  filledTeacherUrlCount,
  initialTeacherUrlRows,
  removeTeacherUrlRow,
  setMainTeacherUrlRow,
  setTeacherUrl,
  teacherUrlSources,
  type TeacherUrlRows,
} from "./teacherUrlRows";
import "./templateControls.css";
import "./TeacherSourceSetup.css";

export const analysisPollIntervalMs = pollPeriodMs(5000);
const errorFallback = "教師動画を登録できませんでした。";
const acceptedVideoTypes = "video/mp4,video/quicktime,video/webm";

type Action = "upload" | "approve" | "retry" | "refresh" | "import";

export interface TeacherSourceSetupProps {
  account: TemplateAccount;
  initialTemplate?: AccountTemplate | null;
  /** Every template fetched here, or null once it is known that there is none to fetch. */
  onVersionChanged?(template: AccountTemplate | null): void;
}

export function TeacherSourceSetup({ account, initialTemplate, onVersionChanged }: TeacherSourceSetupProps) {
  const slug = account.slug;
  const configured = isCentralApiConfigured();
  const { template, error, setError, fail, store, mounted } = useTeacherTemplate(slug, configured, initialTemplate, onVersionChanged);
  const [busy, setBusy] = useState<ReadonlySet<Action>>(new Set());
  const [importOpen, setImportOpen] = useState(false);
  const [urlRows, setUrlRows] = useState<TeacherUrlRows>(initialTeacherUrlRows);
  const fileInput = useRef<HTMLInputElement>(null);

  const mark = (action: Action, on: boolean) =>
    setBusy((current) => {
      const next = new Set(current);
      if (on) next.add(action);
      else next.delete(action);
      return next;
    });

  const run = async (action: Action, call: () => Promise<unknown>, after?: () => void) => {
    mark(action, true);
    setError("");
    try {
      await call();
      if (!mounted.current) return;
      after?.();
      const fetched = await fetchAccountTemplate(slug);
      if (mounted.current) store(fetched);
    } catch (failure) {
      if (mounted.current) fail(failure);
    } finally {
      if (mounted.current) mark(action, false);
    }
  };

  const upload = async (file: File) => {
    await run("upload", () => uploadTeacherVideo(slug, accountTypeOf(account), file));
    if (fileInput.current) fileInput.current.value = "";
  };

  const importUrls = () =>
    run(
      "import",
      () => importTeacherVideoUrls(slug, accountTypeOf(account), teacherUrlSources(urlRows)),
      () => {
        setImportOpen(false);
        setUrlRows(initialTeacherUrlRows());
      },
    );

  const latest = template?.latestVersion;
  const importing = busy.has("import");

  return (
    <section className="teacher-source-setup" aria-labelledby="teacher-source-title">
      <span className="teacher-source-index" aria-hidden="true">
        01
      </span>
      <TeacherSourceSummary configured={configured} latest={latest} error={error} />
      <div className="teacher-source-actions">
        <TeacherVersionPill latest={latest} />
        <input
          ref={fileInput}
          className={visuallyHiddenClass}
          type="file"
          accept={acceptedVideoTypes}
          aria-label="教師動画ファイル"
          tabIndex={-1}
          onChange={(event) => {
            const file = event.currentTarget.files?.[0];
            if (file) void upload(file);
          }}
        />
        <button
          type="button"
          className="template-button template-button--primary"
          disabled={!configured || busy.has("upload")}
          onClick={() => fileInput.current?.click()}
        >
          {busy.has("upload") ? "アップロード中…" : template ? "新しい教師動画で版を作る" : "教師動画をアップロード"}
        </button>
        <button
          type="button"
          className="template-button"
          aria-expanded={importOpen}
          aria-controls="teacher-url-import"
          disabled={!configured || importing}
          onClick={() => setImportOpen((open) => !open)}
        >
          URLから取り込む
        </button>
        <VersionActions slug={slug} latest={latest} busy={busy} run={run} />
      </div>
      {importOpen && <UrlImportPanel rows={urlRows} importing={importing} onRows={setUrlRows} onSubmit={importUrls} />}
    </section>
  );
}

type LatestVersion = AccountTemplate["latestVersion"] | undefined;

/**
 * The account's template on the orchestrator: fetched once, then again while its latest version is
 * being analysed. Every template fetched is also told to the window.
 */
function useTeacherTemplate(
  slug: string,
  configured: boolean,
  initialTemplate: AccountTemplate | null | undefined,
  onVersionChanged: TeacherSourceSetupProps["onVersionChanged"],
) {
  const [template, setTemplate] = useState<AccountTemplate | null | undefined>(initialTemplate);
  const [error, setError] = useState("");

  // The window's callback may change identity with every render; the latest one is called.
  const reportVersion = useRef(onVersionChanged);
  reportVersion.current = onVersionChanged;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const store = (next: AccountTemplate | null) => {
    setTemplate(next);
    reportVersion.current?.(next);
  };
  const fail = (failure: unknown) => setError(errorObjectMessageOf(failure, errorFallback));

  useEffect(() => {
    if (!configured) {
      if (!initialTemplate) {
        setTemplate(null);
        reportVersion.current?.(null);
      }
      return;
    }
    let current = true;
    fetchAccountTemplate(slug).then(
      (fetched) => {
        if (!current) return;
        setTemplate(fetched);
        reportVersion.current?.(fetched);
      },
      (failure: unknown) => {
        if (!current) return;
        fail(failure);
        // The window waits for an answer before it opens the editor; an orchestrator that cannot
        // be reached (no token yet, no network) must not keep the local blueprint from opening.
        if (!initialTemplate) {
          setTemplate(null);
          reportVersion.current?.(null);
        }
      },
    );
    return () => {
      current = false;
    };
  }, [slug, configured, initialTemplate]);

  const status = template?.latestVersion?.status;

  // One request at a time: the next fetch is timed from the end of the previous one.
  useEffect(() => {
    if (!configured || status !== "analyzing") return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout>;
    const poll = async () => {
      try {
        const fetched = await fetchAccountTemplate(slug);
        if (stopped) return;
        setTemplate(fetched);
        reportVersion.current?.(fetched);
      } catch (failure) {
        if (stopped) return;
        fail(failure);
      }
      timer = setTimeout(() => void poll(), analysisPollIntervalMs);
    };
    timer = setTimeout(() => void poll(), analysisPollIntervalMs);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [slug, configured, status]);

  return { template, error, setError, fail, store, mounted };
}

function TeacherSourceSummary({ configured, latest, error }: { configured: boolean; latest: LatestVersion; error: string }) {
  const sources = Array.isArray(latest?.teacherVideoSources) ? latest.teacherVideoSources : [];
  const analysisError = typeof latest?.analysisError === "string" ? latest.analysisError : "";
  return (
    <div className="teacher-source-main">
      <p className="teacher-source-kicker">TEACHER SOURCE · REQUIRED</p>
      <h2 id="teacher-source-title">教師動画から始める</h2>
      <p className="teacher-source-lead">承認済みの教師動画由来バージョンがないジョブは、生成も投稿も開始できません。</p>
      {!configured && <p className="teacher-source-note">{CENTRAL_API_ORIGIN_SETTING} を設定すると利用できます。</p>}
      {sources.length > 0 && (
        <p className="teacher-source-note">
          教師動画 {sources.length}本 （メイン1・サブ{Math.max(0, sources.length - 1)}）
        </p>
      )}
      {analysisError !== "" && <p className="teacher-source-analysis-error">分析エラー: {teacherAnalysisErrorMessage(analysisError)}</p>}
      {error !== "" && (
        <p className="teacher-source-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function TeacherVersionPill({ latest }: { latest: LatestVersion }) {
  return latest ? (
    <Pill className={`template-status-chip${classFromField("template-status-chip--", latest.status)}`}>{templateVersionText(latest, " · ")}</Pill>
  ) : (
    <Pill className="template-status-chip">中央版 未登録</Pill>
  );
}

/** What can be done with the latest version in its state: approve it for review, or analyse it again. */
function VersionActions({
  slug,
  latest,
  busy,
  run,
}: {
  slug: string;
  latest: LatestVersion;
  busy: ReadonlySet<Action>;
  run(action: Action, call: () => Promise<unknown>): Promise<void>;
}) {
  const status = latest?.status;
  return (
    <>
      {status === "ready_for_review" && latest && (
        <ActionButton busy={busy.has("approve")} busyLabel="承認しています…" onClick={() => run("approve", () => approveTemplateVersion(latest.id))}>
          この版を承認して稼働
        </ActionButton>
      )}
      {status === "rejected" && (
        <ActionButton busy={busy.has("retry")} busyLabel="再分析を開始中…" onClick={() => run("retry", () => retryTemplateAnalysis(slug))}>
          同じ動画で再分析
        </ActionButton>
      )}
      {status === "approved" && (
        <ActionButton busy={busy.has("refresh")} busyLabel="再分析を開始中…" onClick={() => run("refresh", () => refreshTemplateAnalysis(slug))}>
          同じ教師動画を音声込みで再分析
        </ActionButton>
      )}
    </>
  );
}

function ActionButton({ busy, busyLabel, onClick, children }: { busy: boolean; busyLabel: string; onClick(): Promise<void>; children: string }) {
  return (
    <button type="button" className="template-button" disabled={busy} onClick={() => void onClick()}>
      {busy ? busyLabel : children}
    </button>
  );
}

function UrlImportPanel({
  rows: state,
  importing,
  onRows,
  onSubmit,
}: {
  rows: TeacherUrlRows;
  importing: boolean;
  onRows(update: (rows: TeacherUrlRows) => TeacherUrlRows): void;
  onSubmit(): Promise<void>;
}) {
  const filled = filledTeacherUrlCount(state);
  return (
    <form
      id="teacher-url-import"
      className="teacher-url-import"
      aria-labelledby="teacher-url-import-title"
      // The import checks the addresses itself and says what is wrong in the panel's own words.
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        void onSubmit();
      }}
    >
      <header className="teacher-url-import-head">
        <div>
          <h3 id="teacher-url-import-title">動画URLをまとめて取り込む</h3>
          <p>メインを1本選び、残りは比較用のサブ教師動画として解析します。</p>
        </div>
        <span className="teacher-url-import-limit">最大5本</span>
      </header>
      <ol className="teacher-url-rows">
        {state.rows.map((row, index) => {
          const main = row.id === state.mainId;
          return (
            <li key={row.id} className={`teacher-url-row${main ? " is-main" : ""}`}>
              <label className="teacher-url-role">
                <input type="radio" name="teacher-url-main" checked={main} onChange={() => onRows((current) => setMainTeacherUrlRow(current, row.id))} />
                <span>{main ? "メイン" : "サブ"}</span>
              </label>
              <input
                type="url"
                className="teacher-url-field"
                aria-label={`教師動画URL ${index + 1}`}
                placeholder={index === 0 ? "https://www.youtube.com/watch?v=..." : "比較する動画のURL"}
                value={row.url}
                onChange={(event) => {
                  const url = event.currentTarget.value;
                  onRows((current) => setTeacherUrl(current, row.id, url));
                }}
              />
              {state.rows.length > 1 && (
                <button type="button" className="teacher-url-remove" onClick={() => onRows((current) => removeTeacherUrlRow(current, row.id))}>
                  削除
                </button>
              )}
            </li>
          );
        })}
      </ol>
      <footer className="teacher-url-import-foot">
        <button type="button" className="template-button" disabled={!canAddTeacherUrlRow(state)} onClick={() => onRows(addTeacherUrlRow)}>
          URLを追加
        </button>
        <button type="submit" className="template-button template-button--primary" disabled={importing || filled === 0}>
          {importing ? "取得を開始しています…" : `${Math.max(1, filled)}本を取得して分析`}
        </button>
      </footer>
    </form>
  );
}
