import { createContext, type ReactNode, useCallback, useContext, useMemo, useState } from "react";
import { findActiveAccount, persistAccountSelection, planAccountSwitch, readStoredAccountSlug, resolveInitialAccountSlug } from "./accounts";
import type { AccountDefinition } from "./types";

export interface AccountContextValue {
  account: AccountDefinition | undefined;
  accountSlug: string | undefined;
  pendingAccount: AccountDefinition | undefined;
  isDirty: boolean;
  selectAccount: (slug: string) => void;
  confirmAccountSwitch: () => void;
  cancelAccountSwitch: () => void;
  setIsDirty: (dirty: boolean) => void;
}

const AccountContext = createContext<AccountContextValue | undefined>(undefined);

export function AccountProvider({ accounts, children }: { accounts: AccountDefinition[]; children: ReactNode }) {
  // The first choice comes from the address and storage and is not written back: only a choice
  // the user makes is remembered.
  const [accountSlug, setAccountSlug] = useState<string | undefined>(() =>
    resolveInitialAccountSlug(accounts, { url: window.location.href, storedSlug: readStoredAccountSlug() }),
  );
  const [pendingSlug, setPendingSlug] = useState<string | undefined>(undefined);
  const [isDirty, setIsDirty] = useState(false);

  const commit = useCallback((slug: string) => {
    setAccountSlug(slug);
    setPendingSlug(undefined);
    persistAccountSelection(slug);
  }, []);

  const selectAccount = useCallback(
    (slug: string) => {
      if (!findActiveAccount(accounts, slug)) return;
      const plan = planAccountSwitch(accountSlug, slug, isDirty);
      if (plan.type === "switch") commit(plan.accountSlug);
      else if (plan.type === "confirm") setPendingSlug(plan.accountSlug);
    },
    [accounts, accountSlug, isDirty, commit],
  );

  const confirmAccountSwitch = useCallback(() => {
    setIsDirty(false);
    if (pendingSlug !== undefined) commit(pendingSlug);
  }, [pendingSlug, commit]);

  const cancelAccountSwitch = useCallback(() => setPendingSlug(undefined), []);

  const value = useMemo<AccountContextValue>(
    () => ({
      account: findActiveAccount(accounts, accountSlug),
      accountSlug,
      pendingAccount: findActiveAccount(accounts, pendingSlug),
      isDirty,
      selectAccount,
      confirmAccountSwitch,
      cancelAccountSwitch,
      setIsDirty,
    }),
    [accounts, accountSlug, pendingSlug, isDirty, selectAccount, confirmAccountSwitch, cancelAccountSwitch],
  );
  return <AccountContext.Provider value={value}>{children}</AccountContext.Provider>;
}

export function useAccount(): AccountContextValue {
  const value = useContext(AccountContext);
  if (value === undefined) throw new Error("useAccount must be used within an AccountProvider");
  return value;
}
