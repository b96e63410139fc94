import "./AccountSelector.css";
import { useAccount } from "./AccountContext";
import { activeAccounts } from "./accounts";
import type { AccountDefinition } from "./types";

export function AccountSelector({ accounts }: { accounts: AccountDefinition[] }) {
  const { account, selectAccount } = useAccount();
  return (
    <label className="account-selector">
      <span className="account-selector__caption">運用アカウント</span>
      <span className="account-icon" aria-hidden="true">
        {account?.icon || "—"}
      </span>
      <select
        className="account-selector__control"
        aria-label="運用アカウント"
        value={account?.slug ?? ""}
        onChange={(event) => selectAccount(event.target.value)}
      >
        {account === undefined && <option value="">アカウントを選択</option>}
        {activeAccounts(accounts).map((entry) => (
          <option key={entry.slug} value={entry.slug}>
            {entry.displayName}
          </option>
        ))}
      </select>
    </label>
  );
}
