import "./AssetSearchView.css";
import "./assetList.css";
import "./notices.css";
import { type FormEvent, useCallback, useEffect, useEffectEvent, useRef, useState } from "react";
import { searchAssets } from "../shell/commands";
import { DataText } from "../shell/DataText";
import { errorMessageOf } from "../shell/errors";
import { useAccount } from "../accounts/AccountContext";
import { AccountRequired } from "./AccountRequired";
import { AssetCard } from "./AssetCard";
import { EmptySheet } from "./EmptySheet";
import { useAssetDrawers } from "./assetDrawers";
import { assetTypeFilterOrder, assetTypeLabelOf, pageFiguresOf } from "./assets";
import type { AssetRecord, AssetSearchPage, AssetSearchQuery, SearchAudience } from "./types";
import type { AccountDefinition } from "../accounts/types";

const ALL_TYPES = "all";

interface ShownPage {
  page: AssetSearchPage;
  keyword: string;
}

export interface AssetSearchViewProps {
  root: string;
  audience: SearchAudience;
  accounts: AccountDefinition[];
}

export function AssetSearchView({ root, audience, accounts }: AssetSearchViewProps) {
  const { account, accountSlug } = useAccount();
  const brand = audience === "brand";
  const [keyword, setKeyword] = useState("");
  const [assetType, setAssetType] = useState(ALL_TYPES);
  const [shown, setShown] = useState<ShownPage>();
  const [searched, setSearched] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string>();
  // Only the latest search may fill the page: an answer for an earlier account or page is dropped.
  const latest = useRef(0);
  useEffect(
    () => () => {
      latest.current += 1;
    },
    [],
  );

  const search = useCallback(
    async (page: number, form: { keyword: string; assetType: string }) => {
      const request = ++latest.current;
      const query: AssetSearchQuery = { audience, keyword: form.keyword.trim(), page };
      if (brand && accountSlug !== undefined) query.account = accountSlug;
      if (form.assetType !== ALL_TYPES) query.assetType = form.assetType;
      setSearched(true);
      setBusy(true);
      setError(undefined);
      try {
        const answer = await searchAssets<AssetSearchPage>(root, query);
        if (request === latest.current) setShown({ page: answer, keyword: query.keyword });
      } catch (failure) {
        if (request === latest.current) setError(errorMessageOf(failure, "素材の検索に失敗しました。もう一度お試しください。"));
        return { failure };
      } finally {
        if (request === latest.current) setBusy(false);
      }
    },
    [audience, brand, accountSlug, root],
  );

  const form = { keyword, assetType };
  const currentPage = shown?.page.page ?? 1;
  const { openInspector, closeInspector, openRegistration, drawers } = useAssetDrawers({
    root,
    accounts,
    account,
    onChanged: async () => {
      const failed = await search(currentPage, form);
      if (failed) throw failed.failure;
    },
  });

  // The brand view opens on the account's first page; another account starts again from there.
  // Only a change of account (or root) starts over; the type filter is read as it stands then.
  const startOver = useEffectEvent(() => {
    setKeyword("");
    setShown(undefined);
    closeInspector();
    void search(1, { keyword: "", assetType });
  });
  useEffect(() => {
    if (!brand || accountSlug === undefined) return;
    startOver();
  }, [brand, accountSlug, root]);

  if (brand && account === undefined) return <AccountRequired accounts={accounts} />;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void search(1, form);
  };

  return (
    <main className="workspace workspace--single">
      <header className="workspace-header">
        <div>
          <div className="eyebrow">
            {brand ? (
              <>
                BRAND ASSETS / <DataText text={accountSlug ?? ""} />
              </>
            ) : (
              "STOCK LIBRARY"
            )}
          </div>
          <h1>{brand ? "ブランド素材" : "素材ライブラリ"}</h1>
          <p className="workspace-header__description">
            {brand ? (
              <>
                <DataText text={account?.displayName ?? ""} />
                のアップロード素材（独自素材）です。検索とページ送りで必要な分だけ読み込みます。
              </>
            ) : (
              "共通素材をキーワードで検索し、ヒットした分だけ読み込みます（1ページ最大10件）。"
            )}
          </p>
        </div>
        {brand && (
          <button type="button" className="primary-action" onClick={openRegistration}>
            <span aria-hidden="true">＋</span>
            新規素材を登録
          </button>
        )}
      </header>

      <form className="material-search" role="search" aria-label={brand ? "ブランド素材を検索" : "共通素材を検索"} onSubmit={submit}>
        <label className="material-search__field material-search__field--keyword">
          <span>キーワード</span>
          <input type="search" value={keyword} placeholder="例: 居酒屋 夜景 ロゴ" onChange={(event) => setKeyword(event.target.value)} />
        </label>
        <label className="material-search__field">
          <span>種類</span>
          <select value={assetType} onChange={(event) => setAssetType(event.target.value)}>
            <option value={ALL_TYPES}>すべて</option>
            {assetTypeFilterOrder.map((type) => (
              <option key={type} value={type}>
                {assetTypeLabelOf(type)}
              </option>
            ))}
          </select>
        </label>
        <button type="submit" className="primary-action" disabled={busy}>
          検索
        </button>
      </form>

      {error !== undefined && (
        <div className="material-search__alert" role="alert">
          <strong>検索できませんでした</strong>
          <span>{error}</span>
        </div>
      )}

      <section className="contact-sheet contact-sheet--search">
        <SearchResults brand={brand} searched={searched} busy={busy} shown={shown} onOpen={openInspector} onPage={(page) => void search(page, form)} />
      </section>

      {drawers}
    </main>
  );
}

interface SearchResultsProps {
  brand: boolean;
  searched: boolean;
  busy: boolean;
  shown: ShownPage | undefined;
  onOpen: (asset: AssetRecord) => void;
  onPage: (page: number) => void;
}

function SearchResults({ brand, searched, busy, shown, onOpen, onPage }: SearchResultsProps) {
  if (!brand && !searched) {
    return <EmptySheet text="キーワードを入力して検索すると、共通素材をここに読み込みます。" />;
  }
  if (busy) {
    return (
      <p className="material-search__status" role="status">
        検索しています…
      </p>
    );
  }
  if (shown === undefined) return null;
  const { page, keyword } = shown;
  const { pageCount, first, last } = pageFiguresOf(page);
  const pager = (
    <nav className="material-search__pagination" aria-label="検索結果のページ">
      <button type="button" disabled={busy || page.page <= 1} onClick={() => onPage(page.page - 1)}>
        前のページ
      </button>
      <span>
        {page.page} / {pageCount} ページ
      </span>
      <button type="button" disabled={busy || page.page >= pageCount} onClick={() => onPage(page.page + 1)}>
        次のページ
      </button>
    </nav>
  );
  if (page.items.length === 0) {
    return (
      <>
        <EmptySheet
          text={
            brand && keyword === ""
              ? "アップロード素材がまだありません。「新規素材を登録」から追加してください。"
              : `一致する${brand ? "ブランド" : "共通"}素材がありません。キーワードを変えて検索してください。`
          }
        />
        {pager}
      </>
    );
  }
  return (
    <>
      <div className="result-summary">
        <span>{brand ? "アップロード素材" : "検索結果"}</span>
        <strong>{page.total}件</strong>
        <span>
          {first}–{last}件目を表示中
        </span>
      </div>
      <div className="asset-grid">
        {page.items.map((asset, index) => (
          <AssetCard key={`${index}\u0000${asset.id}\u0000${asset.metadataPath}`} asset={asset} scope={brand ? "original" : "common"} onOpen={onOpen} />
        ))}
      </div>
      {pager}
    </>
  );
}
