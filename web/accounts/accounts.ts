// Account rules shared by every view of the library workspace: which accounts can be chosen, the
// account's generation type, and how the selected account is found and remembered.
import { readStoredValue, writeStoredValue } from "../shell/webStorage";
import type { AccountDefinition, AccountType } from "./types";

export const ACCOUNT_STORAGE_KEY = "velmora:asset-manager:account";
export const ACCOUNT_QUERY_PARAMETER = "account";

export const accountTypeLabels: Readonly<Record<AccountType, string>> = Object.freeze({
  A: "AI完全自動生成",
  B: "AI原稿・編集＋人による撮影",
  C: "Soul固定世界でAI生成",
});

export function isActiveAccount(account: AccountDefinition): boolean {
  return account.status === "active";
}

export function activeAccounts(accounts: readonly AccountDefinition[]): AccountDefinition[] {
  return accounts.filter(isActiveAccount);
}

/** The active account with this slug (slugs compare byte for byte), if any. */
export function findActiveAccount(accounts: readonly AccountDefinition[], slug: string | undefined): AccountDefinition | undefined {
  if (slug === undefined || slug === "") return undefined;
  return accounts.find((account) => account.slug === slug && isActiveAccount(account));
}

/** The stated type, else B for an account whose script tab is on (people film it), else A. */
export function accountTypeOf(account: AccountDefinition): AccountType {
  if (account.accountType !== undefined) return account.accountType;
  return account.app?.tabs?.script?.enabled === true ? "B" : "A";
}

export function insightsEnabled(account: AccountDefinition | undefined): boolean {
  return account?.app?.tabs?.insights?.enabled === true;
}

export interface AccountSelectionSource {
  /** The page address. */
  url: string;
  /** The remembered slug; null or undefined when storage holds none or cannot be read. */
  storedSlug?: string | null;
}

function accountParameterOf(url: string): string | null {
  try {
    return new URL(url, "http://localhost/").searchParams.get(ACCOUNT_QUERY_PARAMETER);
  } catch {
    return null;
  }
}

/** The address's account, else the remembered one, whichever first names an active account. */
export function resolveInitialAccountSlug(accounts: readonly AccountDefinition[], source: AccountSelectionSource): string | undefined {
  for (const candidate of [accountParameterOf(source.url), source.storedSlug]) {
    if (candidate && findActiveAccount(accounts, candidate)) return candidate;
  }
  return undefined;
}

export type AccountSwitchPlan = { type: "none" } | { type: "confirm"; accountSlug: string } | { type: "switch"; accountSlug: string };

/** A switch away from unsaved input waits for the user's confirmation. */
export function planAccountSwitch(currentSlug: string | undefined, targetSlug: string | undefined, isDirty: boolean): AccountSwitchPlan {
  if (!targetSlug || targetSlug === currentSlug) return { type: "none" };
  return isDirty ? { type: "confirm", accountSlug: targetSlug } : { type: "switch", accountSlug: targetSlug };
}

/** Remembers the slug and mirrors it in the address without adding a history entry. */
export function persistAccountSelection(slug: string): void {
  writeStoredValue(ACCOUNT_STORAGE_KEY, slug);
  const url = new URL(window.location.href);
  url.searchParams.set(ACCOUNT_QUERY_PARAMETER, slug);
  window.history.replaceState(window.history.state, "", url);
}

export function readStoredAccountSlug(): string | null {
  return readStoredValue(ACCOUNT_STORAGE_KEY);
}
