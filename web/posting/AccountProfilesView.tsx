import "./AccountProfilesView.css";
import { useAccount } from "../accounts/AccountContext";
import { DataText } from "../shell/DataText";
import { AccountSelector } from "../accounts/AccountSelector";
import type { AccountDefinition } from "../accounts/types";
import { AccountTypePanel } from "./AccountTypePanel";
import { ExternalLink } from "../shell/ExternalLink";
import { Pill } from "../shell/Pill";
import { MetaConnectionCard, ThreadsConnectionCard } from "./connectionCards";
import { metaBusinessLinkOf } from "./metaBusiness";
import { futurePlatformCards, platformProfileUrl, shownProfileAccount } from "./profiles";
import { useMetaConnection, useThreadsConnection } from "./useConnections";

export interface AccountProfilesViewProps {
  accounts: AccountDefinition[];
  root: string;
}

/**
 * The social connections of the account chosen in the workspace header: profile links, the Meta
 * and Threads connections with their first-time setup, the platforms still to come, and the
 * generation-type switch on top. Secrets typed here live only in this view's state and go to the
 * posting tools through commands.
 */
export function AccountProfilesView({ accounts, root }: AccountProfilesViewProps) {
  const { account } = useAccount();
  const slug = account?.slug ?? "";
  const meta = useMetaConnection(root, slug);
  const threads = useThreadsConnection(root, slug, meta.connecting);

  if (account === undefined) {
    return (
      <section className="account-profiles account-profiles--required">
        <div className="eyebrow">ACCOUNT REQUIRED</div>
        <h1>運用アカウントを選択してください</h1>
        <AccountSelector accounts={accounts} />
      </section>
    );
  }

  const shown = shownProfileAccount(account, meta.verification.answer?.igUsername);
  const statusClass = `account-profiles__status account-profiles__status--${account.status === "active" ? "active" : "other"}`;
  return (
    <div className="account-profiles">
      <header className="workspace-header">
        <div>
          <div className="eyebrow">
            PROFILE / <DataText text={account.slug} />
          </div>
          <h1>プロフィール</h1>
          <p className="workspace-header__description">
            <DataText text={account.displayName} />
            の各SNS接続です。ヘッダーでアカウントを切り替えると表示も連動します。
          </p>
        </div>
      </header>
      <section className="account-profiles__grid" aria-label="アカウントプロフィール">
        <div className="account-profiles__identity">
          <span className="account-profiles__icon" aria-hidden="true">
            {account.icon}
          </span>
          <strong>
            <DataText text={account.displayName} />
          </strong>
          <code>
            <DataText text={account.slug} />
          </code>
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
                <Pill className="platform-card__chip">将来実装</Pill>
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
