import { useCallback, useRef, useState } from "react";
import type { AssetRecord } from "./types";
import type { AccountDefinition } from "../accounts/types";
import { lazyComponent, usePreloadAfterFrame } from "../shell/lazyComponent";

// Both open only when asked for, so each is a chunk of its own (with its style sheets), fetched
// once the view that holds them has drawn its first frame, which therefore does not wait for them.
const AssetInspector = lazyComponent(() => import("./AssetInspector").then((module) => module.AssetInspector));
const AssetRegistrationDialog = lazyComponent(() => import("./AssetRegistrationDialog").then((module) => module.AssetRegistrationDialog));

export interface AssetDrawerOptions {
  root: string;
  accounts: AccountDefinition[];
  /** The account new assets are registered for; without one the registration dialog stays shut. */
  account: AccountDefinition | undefined;
  /**
   * Shows the library as it is now after an asset was changed or registered (or a change was
   * reported as failed); rejects when that refresh failed, so the drawer can say so.
   */
  onChanged: () => Promise<void>;
}

/**
 * The inspector and the registration dialog of an asset view. Opening the inspector remembers
 * the element that had focus, so closing it returns there.
 */
export function useAssetDrawers({ root, accounts, account, onChanged }: AssetDrawerOptions) {
  const [inspected, setInspected] = useState<AssetRecord>();
  const [registering, setRegistering] = useState(false);
  const opener = useRef<{ element: HTMLElement | null; assetId: string }>({ element: null, assetId: "" });
  usePreloadAfterFrame([AssetInspector, AssetRegistrationDialog]);

  const openInspector = useCallback((asset: AssetRecord) => {
    opener.current = { element: document.activeElement instanceof HTMLElement ? document.activeElement : null, assetId: asset.id };
    setInspected(asset);
  }, []);
  // A reload (after a version conflict, say) draws the cards anew, so the button the inspector was
  // opened from may be gone: the focus then goes to the same asset's card as it is drawn now.
  const returnFocus = useCallback(() => {
    const { element, assetId } = opener.current;
    if (element?.isConnected) return element;
    const card = [...document.querySelectorAll<HTMLElement>("[data-asset-id]")].find((candidate) => candidate.dataset.assetId === assetId);
    return card?.querySelector<HTMLElement>(".asset-card__detail-trigger") ?? null;
  }, []);
  const closeInspector = useCallback(() => setInspected(undefined), []);
  const openRegistration = useCallback(() => setRegistering(true), []);

  const drawers = (
    <>
      {inspected !== undefined && (
        <AssetInspector asset={inspected} root={root} accounts={accounts} onClose={closeInspector} onUpdated={onChanged} returnFocus={returnFocus} />
      )}
      {registering && account !== undefined && (
        <AssetRegistrationDialog root={root} account={account} onClose={() => setRegistering(false)} onRegistered={onChanged} onRefresh={onChanged} />
      )}
    </>
  );
  return { openInspector, closeInspector, openRegistration, drawers };
}
