// Account fixtures and stand-ins for the account selection, for the component tests of every view
// that works on an account.
import { configure } from "@testing-library/react";
import { useAccount } from "./AccountContext";
import type { AccountDefinition } from "./types";

// The workspace's tests wait for answers that pass through several promises and renders; on a busy
// machine that can take well over the library's default second.
configure({ asyncUtilTimeout: 10_000 });

export function account(slug: string, overrides: Partial<AccountDefinition> = {}): AccountDefinition {
  return { slug, displayName: `アカウント ${slug}`, status: "active", icon: slug.slice(0, 1).toUpperCase(), enabledAssetTypes: [], ...overrides };
}

/** An account with its app configuration; `script` true makes it type B unless a type is given. */
export function appAccount(slug: string, tabs: { script?: boolean; insights?: boolean }, overrides: Partial<AccountDefinition> = {}) {
  return account(slug, {
    app: { schemaVersion: 1, tabs: { script: { enabled: tabs.script ?? false }, insights: { enabled: tabs.insights ?? false } } },
    ...overrides,
  });
}

/** A button that selects another account, standing in for the header's selector. */
export function AccountSwitcher({ to }: { to: string }) {
  const { selectAccount } = useAccount();
  return (
    <button type="button" onClick={() => selectAccount(to)}>
      switch
    </button>
  );
}

/** Shows the selected account and the dirty mark as "slug:dirty" or "slug:clean" (test id "context"). */
export function AccountStateMark() {
  const { isDirty, accountSlug } = useAccount();
  return (
    <output data-testid="context">
      {accountSlug}:{isDirty ? "dirty" : "clean"}
    </output>
  );
}
