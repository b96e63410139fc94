import "./LibraryHealthStatus.css";
import { useRef, useState } from "react";
import { errorMessageOf } from "../shell/errors";
import { wideOnlyTextClass } from "../shell/VisuallyHidden";
import type { LibraryHealth, ValidationIssue } from "./types";

/** The validation time for the reader; a value that is no date is shown as it came. */
export function formatValidatedAt(value: string): string {
  const time = Date.parse(value);
  return Number.isNaN(time) ? value : new Intl.DateTimeFormat("ja-JP", { dateStyle: "short", timeStyle: "short" }).format(time);
}

/** One finding of a file, with how many times validation raised it (the same check can run twice). */
export interface IssueFinding {
  issue: ValidationIssue;
  count: number;
}

/** The findings of one file (one entry per issue without a path), in the order validation found them. */
export interface IssueGroup {
  key: string;
  path: string | undefined;
  findings: IssueFinding[];
}

/**
 * One broken file reads as one entry: issues are grouped by their path, in the order each path was
 * first reported, and a finding raised twice for it (a changed sidecar is compared as a record and
 * as JSON) is shown once with its count. Every distinct finding is kept.
 */
export function groupIssuesByFile(issues: readonly ValidationIssue[]): IssueGroup[] {
  const groups: IssueGroup[] = [];
  const byPath = new Map<string, IssueGroup>();
  issues.forEach((issue, index) => {
    const path = issue.path;
    let group = path === undefined ? undefined : byPath.get(path);
    if (!group) {
      group = { key: path === undefined ? `\u0000${index}` : `path\u0000${path}`, path, findings: [] };
      groups.push(group);
      if (path !== undefined) byPath.set(path, group);
    }
    const same = group.findings.find(
      ({ issue: seen }) => seen.code === issue.code && seen.message === issue.message && seen.assetId === issue.assetId && seen.field === issue.field,
    );
    if (same) same.count += 1;
    else group.findings.push({ issue, count: 1 });
  });
  return groups;
}

type Outcome = { kind: "done" } | { kind: "failed"; message: string } | undefined;

export function LibraryHealthStatus({ health, onRevalidate }: { health: LibraryHealth; onRevalidate?: () => Promise<void> }) {
  const [running, setRunning] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(undefined);
  const runningRef = useRef(false);

  const revalidate = async () => {
    if (!onRevalidate || runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    setOutcome(undefined);
    try {
      await onRevalidate();
      setOutcome({ kind: "done" });
    } catch (error) {
      setOutcome({ kind: "failed", message: errorMessageOf(error, "素材ライブラリを再読込できませんでした。") });
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  };

  const issues = health.errors;
  const groups = groupIssuesByFile(issues);
  const state = health.ok ? "ライブラリ正常" : `${issues.length}件の要確認`;
  return (
    <details className={`library-health ${health.ok ? "library-health--ok" : "library-health--warning"}`}>
      {/* Narrow windows show the light alone: the words stay its tooltip and its name. */}
      <summary title={`${state} ${health.assetCount} ASSETS`}>
        <span className="status-light" aria-hidden="true" />
        <span className={`${wideOnlyTextClass} library-health__state`}>{state}</span>
        <span className={`${wideOnlyTextClass} library-health__count`}>{health.assetCount} ASSETS</span>
      </summary>
      <div className="library-health__panel">
        <p className="library-health__time">最終検証 {formatValidatedAt(health.validatedAt)}</p>
        {issues.length === 0 ? (
          <p className="library-health__clean">カタログと素材ファイルに不整合はありません。</p>
        ) : (
          <ul className="library-health__issues">
            {groups.map((group) => (
              <li key={group.key} className="library-health__issue">
                {group.path !== undefined && (
                  <dl className="library-health__file">
                    <IssueRow term="パス" value={group.path} />
                  </dl>
                )}
                <ul className="library-health__findings">
                  {group.findings.map(({ issue, count }) => (
                    <li key={`${issue.code}\u0000${issue.message}\u0000${issue.assetId ?? ""}\u0000${issue.field ?? ""}`} className="library-health__finding">
                      <code>{issue.code}</code>
                      {count > 1 && <span className="library-health__repeat">{count}回検出</span>}
                      <p>{issue.message}</p>
                      {(issue.assetId !== undefined || issue.field !== undefined) && (
                        <dl>
                          {issue.assetId !== undefined && <IssueRow term="対象素材" value={issue.assetId} />}
                          {issue.field !== undefined && <IssueRow term="項目" value={issue.field} />}
                        </dl>
                      )}
                    </li>
                  ))}
                </ul>
              </li>
            ))}
          </ul>
        )}
        {onRevalidate && (
          <button
            type="button"
            className="secondary-action library-health__revalidate"
            aria-label="ライブラリを再検証"
            disabled={running}
            onClick={() => void revalidate()}
          >
            {running ? "再検証中…" : "再検証・再読込"}
          </button>
        )}
        {outcome?.kind === "done" && (
          <p className="library-health__result" role="status">
            再検証が完了しました。最新のライブラリ状態を表示しています。
          </p>
        )}
        {outcome?.kind === "failed" && (
          <p className="library-health__result library-health__result--failed" role="alert">
            再検証できませんでした。{outcome.message}
          </p>
        )}
      </div>
    </details>
  );
}

function IssueRow({ term, value }: { term: string; value: string }) {
  return (
    <div>
      <dt>{term}</dt>
      <dd>{value}</dd>
    </div>
  );
}
