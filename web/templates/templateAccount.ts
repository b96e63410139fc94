// The account as the template views read it, and its generation type. Accounts come from the
// account catalog (`load_accounts`); only the members below are read here.

export type AccountType = "A" | "B" | "C";

export interface TemplateAccount {
  slug: string;
  displayName?: string;
  /** A short text shown as the account's mark. */
  icon?: string;
  status?: string;
  accountType?: AccountType;
  app?: { tabs?: { script?: { enabled?: boolean } } };
}

export const accountTypeLabels: Readonly<Record<AccountType, string>> = Object.freeze({
  A: "AI完全自動生成",
  B: "AI原稿・編集＋人による撮影",
  C: "Soul固定世界でAI生成",
});

export function scriptTabEnabled(account: TemplateAccount): boolean {
  return account.app?.tabs?.script?.enabled === true;
}

/** The stated type, else B for an account whose script tab is on (people film it), else A. */
export function accountTypeOf(account: TemplateAccount): AccountType {
  if (account.accountType !== undefined) return account.accountType;
  return scriptTabEnabled(account) ? "B" : "A";
}

/** The label of a type the orchestrator or the catalog names; an unknown type has none. */
export function accountTypeLabel(type: string): string | undefined {
  return Object.hasOwn(accountTypeLabels, type) ? accountTypeLabels[type as AccountType] : undefined;
}
