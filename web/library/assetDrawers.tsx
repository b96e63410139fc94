import { useCallback, useRef, useState } from "react";
import { AssetInspector, AssetRegistrationDialog } from "./pendingViews";
import type { AccountDefinition, AssetRecord } from "./types";

export interface AssetDrawerOptions {
  root: string;
  accounts: AccountDefinition[];
  /** The account new assets are registered for; without one the registration dialog stays shut. */
  account: AccountDefinition | undefined;
  /** Called after an asset was changed or registered, so the view shows the library as it is now. */
  onChanged: () => void;
}

/**
 * The inspector and the registration dialog of an asset view. Opening the inspector remembers
 * the element that had focus, so closing it returns there.
 */
export function useAssetDrawers({ root, accounts, account, onChanged }: AssetDrawerOptions) {
  const [inspected, setInspected] = useState<AssetRecord>();
  const [registering, setRegistering] = useState(false);
  const returnFocus = useRef<HTMLElement | null>(null);

  const openInspector = useCallback((asset: AssetRecord) => {
    returnFocus.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setInspected(asset);
  }, []);
  const closeInspector = useCallback(() => setInspected(undefined), []);
  const openRegistration = useCallback(() => setRegistering(true), []);

  const drawers = (
    <>
      {inspected !== undefined && (
        <AssetInspector
          asset={inspected}
          root={root}
          accounts={accounts}
          onClose={closeInspector}
          onUpdated={onChanged}
          returnFocus={returnFocus.current}
        />
      )}
      {registering && account !== undefined && (
        <AssetRegistrationDialog root={root} account={account} onClose={() => setRegistering(false)} onRegistered={onChanged} />
      )}
    </>
  );
  return { openInspector, closeInspector, openRegistration, drawers };
}
