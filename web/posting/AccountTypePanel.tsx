import "./AccountTypePanel.css";
import { useEffect, useRef, useState } from "react";
import { isCentralApiConfigured } from "../shell/centralApi";
import { errorMessageOf } from "../shell/errors";
import { startTypeMigration } from "../shell/orchestrator";
import { accountTypeLabels, accountTypeOf } from "../accounts/accounts";
import type { AccountDefinition, AccountType } from "../accounts/types";
import { PROFILES_FALLBACK } from "./useConnections";

const accountTypes: readonly AccountType[] = ["A", "B", "C"];

/**
 * Asks the orchestrator to move the account to another generation type. The catalog is not
 * reloaded: the panel keeps showing the catalog's type, since the switch happens later.
 */
export function AccountTypePanel({ account }: { account: AccountDefinition }) {
  const current = accountTypeOf(account);
  const configured = isCentralApiConfigured();
  const [selected, setSelected] = useState<AccountType>(current);
  const [running, setRunning] = useState(false);
  const [notice, setNotice] = useState<string | undefined>(undefined);
  const target = useRef(`${account.slug}\n${current}`);

  useEffect(() => {
    target.current = `${account.slug}\n${current}`;
    setSelected(current);
    setNotice(undefined);
  }, [account.slug, current]);

  async function migrate() {
    if (running || selected === current) return;
    const asked = target.current;
    setRunning(true);
    let message: string;
    try {
      const answer = await startTypeMigration(account.slug, selected);
      message = `Type ${String(answer?.toType ?? selected)} への準備を開始しました。対象Type用の教師動画を登録し、承認後に一括切替します。`;
    } catch (error) {
      message = errorMessageOf(error, PROFILES_FALLBACK);
    }
    setRunning(false);
    if (asked === target.current) setNotice(message);
  }

  return (
    <section className="account-type-panel" aria-label="アカウントタイプ">
      <div className="account-type-panel__text">
        <div className="eyebrow account-type-panel__eyebrow">GENERATION BASE FLOW</div>
        <h2>
          Type {current} · {accountTypeLabels[current]}
        </h2>
        <p>移行開始時だけ進行中ジョブがないことを確認します。準備中は現在のTypeで制作を続け、新Typeの教師テンプレート承認後に一括切替します。</p>
      </div>
      <label className="account-type-panel__select">
        <span>変更先</span>
        <select value={selected} onChange={(event) => setSelected(event.target.value as AccountType)}>
          {accountTypes.map((type) => (
            <option key={type} value={type}>
              Type {type} — {accountTypeLabels[type]}
            </option>
          ))}
        </select>
      </label>
      <button type="button" className="primary-action account-type-panel__start" disabled={!configured || running || selected === current} onClick={() => void migrate()}>
        {running ? "準備中…" : "段階移行を開始"}
      </button>
      {(notice !== undefined || !configured) && (
        <div className="account-type-panel__notice">
          {notice !== undefined && <p role="status">{notice}</p>}
          {!configured && <p>中央テンプレートAPI設定後に変更できます。</p>}
        </div>
      )}
    </section>
  );
}
