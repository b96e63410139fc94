import "./LibraryHealthStatus.css";
import { useRef, useState } from "react";
import { errorMessageOf } from "../shell/errors";
import type { LibraryHealth, ValidationIssue } from "./types";

/** The validation time for the reader; a value that is no date is shown as it came. */
export function formatValidatedAt(value: string): string {
  const time = Date.parse(value);
  return Number.isNaN(time) ? value : new Intl.DateTimeFormat("ja-JP", { dateStyle: "short", timeStyle: "short" }).format(time);
}

/** Keys by code and path (index without a path), made unique when two issues share both. */
function issueKeys(issues: readonly ValidationIssue[]): string[] {
  const seen = new Map<string, number>();
  return issues.map((issue, index) => {
    const base = `${issue.code}\u0000${issue.path ?? index}`;
    const count = seen.get(base) ?? 0;
    seen.set(base, count + 1);
    return count === 0 ? base : `${base}\u0000${count}`;
  });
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
  const keys = issueKeys(issues);
  return (
    <details className={`library-health ${health.ok ? "library-health--ok" : "library-health--warning"}`}>
      <summary>
        <span className="status-light" aria-hidden="true" />
        <span className="library-health__state">{health.ok ? "ライブラリ正常" : `${issues.length}件の要確認`}</span>
        <span className="library-health__count">{health.assetCount} ASSETS</span>
      </summary>
      <div className="library-health__panel">
        <p className="library-health__time">最終検証 {formatValidatedAt(health.validatedAt)}</p>
        {issues.length === 0 ? (
          <p className="library-health__clean">カタログと素材ファイルに不整合はありません。</p>
        ) : (
          <ul className="library-health__issues">
            {issues.map((issue, index) => (
              <li key={keys[index]} className="library-health__issue">
                <code>{issue.code}</code>
                <p>{issue.message}</p>
                <dl>
                  {issue.assetId !== undefined && <IssueRow term="対象素材" value={issue.assetId} />}
                  {issue.field !== undefined && <IssueRow term="項目" value={issue.field} />}
                  {issue.path !== undefined && <IssueRow term="パス" value={issue.path} />}
                </dl>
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
