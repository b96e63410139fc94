// Finding the library to open: the remembered root, the default root, or a folder the user picks.
import { openDialog } from "../shell/bridge";
import { loadAccounts, resolveDefaultRoot } from "../shell/commands";
import { errorMessageOf } from "../shell/errors";
import { readStoredValue, removeStoredValue, writeStoredValue } from "../shell/webStorage";
import { isActiveAccount } from "../accounts/accounts";
import type { AccountsProbe } from "../accounts/types";

export const LIBRARY_ROOT_STORAGE_KEY = "velmora:asset-manager:library-root";
export const LIBRARY_ERROR_FALLBACK = "素材ライブラリを開けませんでした。フォルダを選択し直してください。";

export type FolderChoice = { kind: "cancelled" } | { kind: "opened"; probe: AccountsProbe };

/** The folder dialog; a chosen folder's accounts are loaded and its canonical root remembered. */
export async function chooseLibraryFolder(isCurrent: () => boolean = () => true): Promise<FolderChoice | undefined> {
  const chosen = await openDialog({ directory: true, multiple: false, title: "Velmora のルートを選択" });
  if (!isCurrent()) return undefined;
  const folder = Array.isArray(chosen) ? chosen[0] : chosen;
  if (folder === null || folder === undefined || folder === "") return { kind: "cancelled" };
  const probe = await loadAccounts<AccountsProbe>(folder);
  if (!isCurrent()) return undefined;
  writeStoredValue(LIBRARY_ROOT_STORAGE_KEY, probe.root);
  return { kind: "opened", probe };
}

export type StartupOutcome = { probe: AccountsProbe } | { error: string };

/**
 * The library shown at start-up. `isCurrent` turns false when the caller has gone; from then on
 * nothing more is asked, stored or removed, and the result is undefined.
 */
export async function openLibraryAtStartup(isCurrent: () => boolean): Promise<StartupOutcome | undefined> {
  // Asked first and in parallel: only a stored root that fails needs the answer.
  const defaultRoot = resolveDefaultRoot().then(
    (root) => (typeof root === "string" && root.trim() !== "" ? root : undefined),
    () => undefined,
  );

  const stored = readStoredValue(LIBRARY_ROOT_STORAGE_KEY);
  if (stored) {
    try {
      const probe = await loadAccounts<AccountsProbe>(stored);
      if (!isCurrent()) return undefined;
      if (probe.accounts.some(isActiveAccount)) return { probe };
    } catch {
      // a stored root that no longer opens is forgotten without a word
    }
    if (!isCurrent()) return undefined;
    removeStoredValue(LIBRARY_ROOT_STORAGE_KEY);
  }

  let failure: unknown;
  try {
    const root = await defaultRoot;
    if (!isCurrent()) return undefined;
    if (root === undefined) throw new Error("Velmora の既定ルートを特定できませんでした。");
    // The default root opens even without an active account: it is the user's own library.
    const probe = await loadAccounts<AccountsProbe>(root);
    if (!isCurrent()) return undefined;
    writeStoredValue(LIBRARY_ROOT_STORAGE_KEY, probe.root);
    return { probe };
  } catch (error) {
    failure = error;
  }
  if (!isCurrent()) return undefined;

  try {
    const choice = await chooseLibraryFolder(isCurrent);
    if (choice === undefined) return undefined;
    if (choice.kind === "opened") return { probe: choice.probe };
    return {
      error: failure === undefined ? "素材ライブラリのフォルダを選択してください。" : errorMessageOf(failure, LIBRARY_ERROR_FALLBACK),
    };
  } catch (error) {
    return isCurrent() ? { error: errorMessageOf(error, LIBRARY_ERROR_FALLBACK) } : undefined;
  }
}
