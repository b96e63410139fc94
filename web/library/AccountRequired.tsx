import "./AccountRequired.css";
import { AccountSelector } from "../accounts/AccountSelector";
import type { AccountDefinition } from "../accounts/types";

/** What a view that works on one account shows until an account is chosen. */
export function AccountRequired({ accounts }: { accounts: AccountDefinition[] }) {
  return (
    <main className="workspace workspace--single">
      <section className="account-required">
        <div className="eyebrow">ACCOUNT REQUIRED</div>
        <h1>運用アカウントを選択してください</h1>
        <AccountSelector accounts={accounts} />
      </section>
    </main>
  );
}
