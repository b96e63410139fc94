import "./AccountSelector.css";
import { EllipsisSelect } from "../shell/EllipsisSelect";
import { boundedText } from "../shell/textFromData";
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
      <EllipsisSelect
        fieldClassName="account-selector__field"
        className="account-selector__control"
        shownClassName="account-selector__shown"
        shown={account ? boundedText(account.displayName) : NO_ACCOUNT_OPTION}
        aria-label="運用アカウント"
        value={account?.slug ?? ""}
        onChange={(event) => selectAccount(event.target.value)}
      >
        {account === undefined && <option value="">{NO_ACCOUNT_OPTION}</option>}
        {activeAccounts(accounts).map((entry) => (
          <option key={entry.slug} value={entry.slug}>
            {boundedText(entry.displayName)}
          </option>
        ))}
      </EllipsisSelect>
    </label>
  );
}
