import "./AccountProfilesView.css";
import type { ReactNode } from "react";
import { type PostingAccount, metaBusinessLinkOf } from "./accounts";
import { AccountTypePanel } from "./AccountTypePanel";
import { ExternalLink } from "./ExternalLink";
import { MetaConnectionCard, ThreadsConnectionCard } from "./connectionCards";
import { futurePlatformCards, platformProfileUrl, shownProfileAccount } from "./profiles";
import { useMetaConnection, useThreadsConnection } from "./useConnections";

export interface AccountProfilesViewProps {
  accounts: readonly PostingAccount[];
  root: string;
  /** The account chosen in the workspace header; undefined while none is chosen. */
  account: PostingAccount | undefined;
  /** The workspace's account selector, offered while no account is chosen. */
  accountSelector?: ReactNode;
}

/**
 * The selected account's social connections: profile links, the Meta and Threads connections with
 * their first-time setup, the platforms still to come, and the generation-type switch on top.
 * Secrets typed here live only in this view's state and go to the posting tools through commands.
 */
export function AccountProfilesView({ root, account, accountSelector }: AccountProfilesViewProps) {
  const slug = account?.slug ?? "";
  const meta = useMetaConnection(root, slug);
  const threads = useThreadsConnection(root, slug, meta.connecting);

  if (account === undefined) {
    return (
      <section className="account-profiles account-profiles--required">
        <div className="eyebrow">ACCOUNT REQUIRED</div>
        <h1>運用アカウントを選択してください</h1>
        {accountSelector}
      </section>
    );
  }

  const shown = shownProfileAccount(account, meta.verification.answer?.igUsername);
  const statusClass = `account-profiles__status account-profiles__status--${account.status === "active" ? "active" : "other"}`;
  return (
    <div className="account-profiles">
      <header className="workspace-header">
        <div>
          <div className="eyebrow">PROFILE / {account.slug}</div>
          <h1>プロフィール</h1>
          <p className="workspace-header__description">
            {account.displayName}の各SNS接続です。ヘッダーでアカウントを切り替えると表示も連動します。
          </p>
        </div>
      </header>
      <section className="account-profiles__grid" aria-label="アカウントプロフィール">
        <div className="account-profiles__identity">
          <span className="account-profiles__icon" aria-hidden="true">
            {account.icon}
          </span>
          <strong>{account.displayName}</strong>
          <code>{account.slug}</code>
          <span className={statusClass}>{account.status === "active" ? "稼働中" : account.status}</span>
        </div>
        <AccountTypePanel account={account} />
        <MetaConnectionCard account={shown} link={metaBusinessLinkOf(shown)} meta={meta} />
        <ThreadsConnectionCard account={shown} threads={threads} metaConnecting={meta.connecting} />
        {futurePlatformCards.map((card) => {
          const url = platformProfileUrl(shown, card.id);
          return (
            <article key={card.id} className="platform-card platform-card--future">
              <header className="platform-card__head">
                <h3>
                  <span className="platform-card__mark" aria-hidden="true">
                    {card.mark}
                  </span>
                  {card.label}
                </h3>
                <span className="platform-card__chip">将来実装</span>
              </header>
              {url === undefined ? (
                <p className="platform-card__note">自動投稿への対応を準備中です。</p>
              ) : (
                <p>
                  プロフィール: <ExternalLink url={url} />
                </p>
              )}
              <button type="button" className="primary-action" disabled>
                接続（将来実装）
              </button>
            </article>
          );
        })}
      </section>
    </div>
  );
}
