import { httpLinkOf } from "../shell/links";
import { Pill } from "../shell/Pill";
import { DataText } from "../shell/DataText";
import type { AccountDefinition } from "../accounts/types";
import { type MetaBusinessLink, metaBusinessLinkOf } from "./metaBusiness";
import { businessSuiteUrl, verificationLines } from "./calendar";
import { ExternalLink } from "../shell/ExternalLink";
import { DEFAULT_META_REDIRECT_URI, META_APPS_URL, platformProfileUrl } from "./profiles";
import { type MetaConnection, type StatusAnswer, type ThreadsConnection, stringMember } from "./useConnections";

interface PageChoice {
  id: string;
  name: string;
}

function pageChoices(answer: StatusAnswer): PageChoice[] {
  if (!Array.isArray(answer.pages)) return [];
  return answer.pages.flatMap((page: unknown) => {
    const { id, name } = (typeof page === "object" && page !== null ? page : {}) as Record<string, unknown>;
    return typeof id === "string" ? [{ id, name: typeof name === "string" ? name : id }] : [];
  });
}

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.map((item) => String(item)) : [];
}

function Lines({ lines, className }: { lines: string[]; className: string }) {
  return (
    <ul className={className}>
      {lines.map((line, index) => (
        <li key={index}>{line}</li>
      ))}
    </ul>
  );
}

function Alert({ text }: { text: string | undefined }) {
  return text === undefined ? null : (
    <p className="platform-card__alert" role="alert">
      {text}
    </p>
  );
}

/**
 * A credential typed by the user: masked, kept out of the browser's form memory and spell checker,
 * and held only in the state of the view that owns it.
 */
function SecretField({ label, name, value, onChange }: { label: string; name: string; value: string; onChange: (value: string) => void }) {
  return (
    <label className="platform-card__field">
      <span>{label}</span>
      <input type="password" aria-label={name} autoComplete="off" spellCheck={false} value={value} onChange={(event) => onChange(event.target.value)} />
    </label>
  );
}

function Chip({ linked, children }: { linked: boolean; children: string }) {
  return <Pill className={`platform-card__chip${linked ? " platform-card__chip--linked" : ""}`}>{children}</Pill>;
}

export function MetaConnectionCard({ account, link, meta }: { account: AccountDefinition; link: MetaBusinessLink | undefined; meta: MetaConnection }) {
  const instagramUrl = platformProfileUrl(account, "instagram");
  const facebookUrl = platformProfileUrl(account, "facebook");
  const instagramName = link?.instagramUsername ?? account.platformProfiles?.instagram?.username;
  const working = meta.connecting || meta.verifying;
  const answer = meta.answer;
  return (
    <article className="platform-card platform-card--meta">
      <header className="platform-card__head">
        <h3>Instagram / Facebook</h3>
        <Chip linked={link !== undefined}>{link !== undefined ? "Business Suite連携" : "未連携"}</Chip>
      </header>
      {link !== undefined ? (
        <div className="platform-card__links">
          {instagramUrl !== undefined && (
            <p>
              Instagram: <ExternalLink url={instagramUrl}>{instagramName ? `@${instagramName}` : instagramUrl}</ExternalLink>
            </p>
          )}
          {facebookUrl !== undefined && (
            <p>
              Facebookページ: <ExternalLink url={facebookUrl}>{link.facebookPageName ?? facebookUrl}</ExternalLink>
            </p>
          )}
          <p>
            <ExternalLink url={businessSuiteUrl(link)}>Meta Business Suite を開く</ExternalLink>
          </p>
          <p className="platform-card__ids">
            <code>
              Business ID: {link.businessId} / Asset ID: {link.assetId}
            </code>
          </p>
        </div>
      ) : (
        <p className="platform-card__note">
          Meta Business Suite 未連携。<code>accounts/catalog.json</code> にこのアカウントの<code>metaBusiness</code>
          （businessId / assetId）を追記すると表示されます。
        </p>
      )}
      <div className="platform-card__actions">
        <button type="button" className="primary-action" disabled={working} onClick={() => void meta.connect()}>
          {meta.connecting ? "ブラウザで認証を完了してください…" : "Instagram/Facebookと接続"}
        </button>
        <button type="button" className="secondary-action" disabled={working} onClick={() => void meta.verify()}>
          {meta.verifying ? "検証しています…" : "接続を検証"}
        </button>
      </div>

      {answer?.status === "connected" && (
        <Lines
          className="platform-card__result"
          lines={[
            `✓ 接続しました: ${stringMember(answer, "pageName") ?? ""}`,
            ...(stringMember(answer, "igUsername") !== undefined ? [`✓ Instagram: @${stringMember(answer, "igUsername")}`] : []),
            ...textList(answer.warnings).map((warning) => `⚠ ${warning}`),
          ]}
        />
      )}
      {answer?.status === "page_choice_required" && (
        <div className="platform-card__pages">
          <p>接続するFacebookページを選択してください:</p>
          {pageChoices(answer).map((page) => (
            <button key={page.id} type="button" className="secondary-action" disabled={working} onClick={() => void meta.connect(page.id)}>
              <DataText text={page.name} />
            </button>
          ))}
        </div>
      )}
      {answer?.status === "app_credentials_missing" && <MetaAppSetup meta={meta} redirectUri={stringMember(answer, "redirectUri")} />}
      {answer?.status === "error" && <Alert text={stringMember(answer, "message") ?? ""} />}

      {meta.verification.answer !== undefined && <Lines className="platform-card__result" lines={verificationLines(meta.verification.answer)} />}
      <Alert text={meta.verification.error} />
    </article>
  );
}

function MetaAppSetup({ meta, redirectUri }: { meta: MetaConnection; redirectUri: string | undefined }) {
  const blank = meta.appId.trim() === "" || meta.appSecret.trim() === "";
  return (
    <div className="platform-card__setup">
      <strong>初回のみ: Metaアプリを登録してください（この画面で完結します）</strong>
      <ol>
        <li>
          <ExternalLink url={META_APPS_URL}>{new URL(META_APPS_URL).host}</ExternalLink>
          で「アプリを作成」（タイプ: ビジネス。開発モードのままでOK）
        </li>
        <li>
          プロダクト「Facebookログイン」を追加し、有効なOAuthリダイレクトURIに<code>{redirectUri ?? DEFAULT_META_REDIRECT_URI}</code> を追加して保存
        </li>
        <li>設定 → ベーシック の「アプリID」と「app secret」を下に貼り付け</li>
      </ol>
      <label className="platform-card__field">
        <span>アプリID</span>
        <input
          inputMode="numeric"
          placeholder="例: 1234567890123456"
          aria-label="MetaアプリID"
          autoComplete="off"
          value={meta.appId}
          onChange={(event) => meta.setAppId(event.target.value)}
        />
      </label>
      <SecretField label="app secret" name="Meta app secret" value={meta.appSecret} onChange={meta.setAppSecret} />
      <button type="button" className="primary-action" disabled={meta.savingApp || meta.connecting || blank} onClick={() => void meta.saveApp()}>
        {meta.savingApp ? "確認しています…" : "保存して接続へ進む"}
      </button>
      <Alert text={meta.appError} />
    </div>
  );
}

export function ThreadsConnectionCard({ account, threads, metaConnecting }: { account: AccountDefinition; threads: ThreadsConnection; metaConnecting: boolean }) {
  const username = metaBusinessLinkOf(account)?.threadsUsername;
  const profileUrl = platformProfileUrl(account, "threads");
  const answer = threads.answer;
  return (
    <article className="platform-card platform-card--threads">
      <header className="platform-card__head">
        <h3>Threads</h3>
        <Chip linked={username !== undefined}>{username !== undefined ? `@${username}` : "未連携"}</Chip>
      </header>
      {profileUrl !== undefined && (
        <p>
          プロフィール: <ExternalLink url={profileUrl} />
        </p>
      )}
      <p className="platform-card__note">動画付き投稿に対応（R2経由）。トークンはcronが自動延命します。</p>
      <div className="platform-card__actions">
        <button type="button" className="primary-action" disabled={threads.busy || metaConnecting} onClick={() => void threads.connect()}>
          {threads.busy ? "確認しています…" : "Threadsと接続"}
        </button>
      </div>
      {answer?.status === "connected" && (
        <Lines
          className="platform-card__result"
          lines={[`✓ Threads接続完了: @${stringMember(answer, "threadsUsername") ?? stringMember(answer, "threadsUserId") ?? ""}`]}
        />
      )}
      {answer?.status === "token_required" && <ThreadsTokenSetup threads={threads} answer={answer} />}
      {answer?.status === "error" && <Alert text={stringMember(answer, "message") ?? ""} />}
    </article>
  );
}

function ThreadsTokenSetup({ threads, answer }: { threads: ThreadsConnection; answer: StatusAnswer }) {
  const toolUrl = answer.tokenToolUrl;
  const hint = stringMember(answer, "message");
  return (
    <div className="platform-card__setup">
      <strong>初回のみ: Threadsトークンを発行して貼り付けてください</strong>
      {hint && <p className="platform-card__hint">{hint}</p>}
      <ol>
        <li>Threadsアプリで、設定 → アカウント → ウェブサイトのアクセス許可 → 招待 からテスター招待を承認</li>
        <li>
          <ExternalLink url={toolUrl}>トークン生成ツール</ExternalLink>
          {typeof toolUrl === "string" && toolUrl !== "" && <TokenToolAddress url={toolUrl} />}
          で「トークンを生成」し、値をコピー
        </li>
        <li>下に貼り付けて保存（以後の延命はcronが自動で行います）</li>
      </ol>
      <SecretField label="Threadsアクセストークン" name="Threadsアクセストークン" value={threads.token} onChange={threads.setToken} />
      <button type="button" className="primary-action" disabled={threads.busy || threads.token.trim() === ""} onClick={() => void threads.saveToken()}>
        {threads.busy ? "確認しています…" : "トークンを保存して接続"}
      </button>
      <Alert text={threads.tokenError} />
    </div>
  );
}

/** The tool's address as text when it is no http(s) address, so the user can still find it. */
function TokenToolAddress({ url }: { url: string }) {
  return httpLinkOf(url) !== null ? null : (
    <>
      {" "}
      (<code>{url}</code>)
    </>
  );
}
