import "./AccountSelector.css";
import { useAccount } from "./AccountContext";
import { activeAccounts } from "./accounts";
import type { AccountDefinition } from "./types";

const NO_ACCOUNT_OPTION = "アカウントを選択";

export function AccountSelector({ accounts }: { accounts: AccountDefinition[] }) {
  const { account, selectAccount } = useAccount();
  return (
    <label className="account-selector">
      <span className="account-selector__caption">運用アカウント</span>
      <span className="account-icon" aria-hidden="true">
        {account?.icon || "—"}
      </span>
      <span className="account-selector__field">
        <select className="account-selector__control" aria-label="運用アカウント" value={account?.slug ?? ""} onChange={(event) => selectAccount(event.target.value)}>
          {account === undefined && <option value="">{NO_ACCOUNT_OPTION}</option>}
          {activeAccounts(accounts).map((entry) => (
            <option key={entry.slug} value={entry.slug}>
              {entry.displayName}
            </option>
          ))}
        </select>
        {/* WebKitGTK ignores text-overflow in a select and cuts a long name at its edge, even
            mid-character; this copy of the selected name, drawn over the select's own text, ends
            in an ellipsis instead. The select stays the control and carries the name for
            assistive technology. */}
        <span className="account-selector__shown" aria-hidden="true">
          {account?.displayName ?? NO_ACCOUNT_OPTION}
        </span>
      </span>
    </label>
  );
}
