import "./IdentitiesView.css";
import "./assetList.css";
import "./notices.css";
import { useCallback, useEffect, useRef, useState } from "react";
import { convertFileSrc } from "../shell/bridge";
import { isCentralApiConfigured } from "../shell/centralApi";
import { searchAssets } from "../shell/commands";
import { errorMessageOf } from "../shell/errors";
import { fetchAccountIdentities, type SyncedIdentity, uploadIdentityContent } from "../shell/orchestrator";
import { useAccount } from "../accounts/AccountContext";
import { AccountRequired } from "./AccountRequired";
import { AssetCard } from "./AssetCard";
import { useAssetDrawers } from "./assetDrawers";
import { EmptySheet } from "./EmptySheet";
import type { AssetRecord, AssetSearchPage } from "./types";
import type { AccountDefinition } from "../accounts/types";

export type IdentityKind = "soul" | "element";

export interface IdentityCandidate {
  asset: AssetRecord;
  kind: IdentityKind;
}

/**
 * The people, then the places, whose content the service does not hold yet: no entry for the
 * asset's id, or one whose digest differs from the asset's checksum.
 */
export function pendingIdentities(people: readonly AssetRecord[], places: readonly AssetRecord[], remote: readonly SyncedIdentity[]): IdentityCandidate[] {
  const held = new Map(remote.map((entry) => [entry.assetId, entry.sha256]));
  const candidates: IdentityCandidate[] = [...people.map((asset) => ({ asset, kind: "soul" as const })), ...places.map((asset) => ({ asset, kind: "element" as const }))];
  return candidates.filter(({ asset }) => held.get(asset.id) !== asset.checksum.value);
}

/** The asset's media file under the root's public directory, through the program's media address. */
export function identityFileUrl(root: string, asset: AssetRecord): string {
  return convertFileSrc(`${root.replace(/\/+$/, "")}/public${asset.path}`);
}

async function fetchIdentityContent(root: string, asset: AssetRecord): Promise<Blob> {
  const unreadable = () => new Error(`${asset.label}の素材ファイルを読み込めませんでした。`);
  let answer: Response;
  try {
    answer = await fetch(identityFileUrl(root, asset));
  } catch {
    throw unreadable();
  }
  if (!answer.ok) throw unreadable();
  return answer.blob();
}

interface Lists {
  people: AssetRecord[];
  places: AssetRecord[];
}

export function IdentitiesView({ root, accounts }: { root: string; accounts: AccountDefinition[] }) {
  const { account, accountSlug } = useAccount();
  const configured = isCentralApiConfigured();
  const [lists, setLists] = useState<Lists>();
  const [remote, setRemote] = useState<SyncedIdentity[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string>();
  const [syncing, setSyncing] = useState(false);
  const [syncMessage, setSyncMessage] = useState<string>();
  const syncingRef = useRef(false);
  // Only the latest load may fill the lists: one for an account left meanwhile is dropped.
  const latest = useRef(0);
  useEffect(
    () => () => {
      latest.current += 1;
    },
    [],
  );

  const load = useCallback(async () => {
    if (accountSlug === undefined) return;
    const request = ++latest.current;
    setLists(undefined);
    setRemote([]);
    setLoading(true);
    setLoadError(undefined);
    const brandPage = (assetType: string) => searchAssets<AssetSearchPage>(root, { audience: "brand", keyword: "", account: accountSlug, assetType, page: 1 });
    try {
      const [people, places, identities] = await Promise.all([
        brandPage("soul"),
        brandPage("higgsfield_element"),
        configured ? fetchAccountIdentities(accountSlug) : Promise.resolve<SyncedIdentity[]>([]),
      ]);
      if (request !== latest.current) return;
      setLists({ people: people.items, places: places.items });
      setRemote(identities);
    } catch (failure) {
      if (request !== latest.current) return;
      setLoadError(failure instanceof Error ? failure.message : "店舗・人物素材を読み込めませんでした。");
      return { failure };
    } finally {
      if (request === latest.current) setLoading(false);
    }
  }, [accountSlug, root, configured]);

  const { openInspector, closeInspector, openRegistration, drawers } = useAssetDrawers({
    root,
    accounts,
    account,
    onChanged: async () => {
      const failed = await load();
      if (failed) throw failed.failure;
    },
  });

  useEffect(() => {
    closeInspector();
    setSyncMessage(undefined);
    void load();
  }, [load, closeInspector]);

  if (account === undefined || accountSlug === undefined) return <AccountRequired accounts={accounts} />;

  const synchronise = async () => {
    if (syncingRef.current || lists === undefined) return;
    syncingRef.current = true;
    setSyncing(true);
    setSyncMessage(undefined);
    try {
      const pending = pendingIdentities(lists.people, lists.places, remote);
      // One upload after another; the first failure stops the rest, and what was sent stays sent.
      for (const { asset, kind } of pending) {
        const content = await fetchIdentityContent(root, asset);
        await uploadIdentityContent({
          accountSlug,
          assetId: asset.id,
          kind,
          label: asset.label,
          metadata: { description: asset.description, tags: asset.tags, provenance: asset.provenance },
          content,
        });
      }
      await load();
      setSyncMessage(pending.length > 0 ? `${pending.length}件を中央生成基盤へ同期しました。` : "すべて同期済みです。");
    } catch (failure) {
      setSyncMessage(`同期エラー: ${errorMessageOf(failure, String(failure))}`);
    } finally {
      syncingRef.current = false;
      setSyncing(false);
    }
  };

  return (
    <main className="workspace workspace--single identity-workspace">
      <IdentityHeader
        accountSlug={accountSlug}
        configured={configured}
        syncing={syncing}
        canSync={lists !== undefined}
        onSync={() => void synchronise()}
        onRegister={openRegistration}
      />

      <p className="identity-workspace__notice">
        <strong>このアカウント専用</strong>
        <span>ここに登録した素材だけを、生成ジョブへ明示的に取り込みます。中央同期済み {remote.length}件</span>
      </p>
      {syncMessage !== undefined && (
        <p className="rolling-generation__notice" role="status">
          {syncMessage}
        </p>
      )}
      {loading && (
        <p className="material-search__status" role="status">
          店舗・人物素材を読み込んでいます…
        </p>
      )}
      {loadError !== undefined && (
        <div className="material-search__alert" role="alert">
          <strong>読み込めませんでした</strong>
          <span>{loadError}</span>
        </div>
      )}
      {lists !== undefined && !loading && (
        <div className="identity-collections">
          <IdentityCollection
            title="人物（Soul）"
            description="顔・体格・雰囲気など、同じ人物として生成するための参照素材です。"
            emptyText="人物Soulはまだ登録されていません。"
            assets={lists.people}
            onOpen={openInspector}
          />
          <IdentityCollection
            title="店舗・場所（Element）"
            description="外観・内装・設備など、同じ場所として生成するための参照素材です。"
            emptyText="店舗・場所Elementはまだ登録されていません。"
            assets={lists.places}
            onOpen={openInspector}
          />
        </div>
      )}

      {drawers}
    </main>
  );
}

interface IdentityHeaderProps {
  accountSlug: string;
  configured: boolean;
  syncing: boolean;
  canSync: boolean;
  onSync: () => void;
  onRegister: () => void;
}

function IdentityHeader(props: IdentityHeaderProps) {
  return (
    <header className="workspace-header">
      <div>
        <div className="eyebrow">IDENTITY LIBRARY / {props.accountSlug}</div>
        <h1>店舗・人物</h1>
        <p className="workspace-header__description">AI生成で同じ人物と場所を保つためのSoul・Elementを、アカウント専用素材として管理します。</p>
      </div>
      <div className="identity-workspace__actions">
        {props.configured && (
          <button type="button" className="secondary-action identity-workspace__sync" disabled={props.syncing || !props.canSync} onClick={props.onSync}>
            {props.syncing ? "同期中…" : "中央生成基盤へ同期"}
          </button>
        )}
        <button type="button" className="primary-action" onClick={props.onRegister}>
          <span aria-hidden="true">＋</span>
          店舗・人物素材を登録
        </button>
      </div>
    </header>
  );
}

interface IdentityCollectionProps {
  title: string;
  description: string;
  emptyText: string;
  assets: AssetRecord[];
  onOpen: (asset: AssetRecord) => void;
}

function IdentityCollection({ title, description, emptyText, assets, onOpen }: IdentityCollectionProps) {
  return (
    <section className="identity-collection" aria-label={title}>
      <header className="identity-collection__header">
        <div>
          <h2>{title}</h2>
          <p>{description}</p>
        </div>
        <span className="identity-collection__count">{assets.length}件</span>
      </header>
      {assets.length === 0 ? (
        <EmptySheet text={emptyText} />
      ) : (
        <div className="asset-grid">
          {assets.map((asset, index) => (
            <AssetCard key={`${index}\u0000${asset.id}`} asset={asset} scope="original" onOpen={onOpen} />
          ))}
        </div>
      )}
    </section>
  );
}
