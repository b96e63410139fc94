import "./PostingCalendar.css";
import { useEffect, useMemo, useRef, useState } from "react";
import { publishScheduledPost, setPostStatus, verifyMetaConnection } from "../shell/commands";
import { errorMessageOf } from "../shell/errors";
import { pollPeriodMs } from "../shell/settings";
import { accountTypeOf } from "../accounts/accounts";
import type { AccountDefinition } from "../accounts/types";
import {
  answerText,
  businessSuiteUrl,
  calendarMonthGrid,
  dayKey,
  groupPostsByDay,
  initialCalendarPosition,
  platformLabel,
  platformsInPosts,
  postStatusLabels,
  shiftMonth,
  timeOfDay,
  verificationLines,
  weekdayLabels,
} from "./calendar";
import { ExternalLink } from "../shell/ExternalLink";
import { metaBusinessLinkOf } from "./metaBusiness";
import { PostingMediaPreview } from "./PostingMediaPreview";
import { RollingGenerationPanel } from "./RollingGenerationPanel";
import type { PostingScheduleDocument, ScheduledPost } from "./schedule";

export interface PostingCalendarProps {
  schedule: Readonly<PostingScheduleDocument>;
  accounts: readonly AccountDefinition[];
  root: string;
  /** The account whose posts are shown; without it every post is shown. */
  accountSlug?: string;
  /** Makes the frame load the schedule again. */
  onScheduleChanged?: () => Promise<void>;
}

export const PUBLISHING_REFRESH_MS = pollPeriodMs(5000);
const ACTION_FALLBACK = "実行に失敗しました。";

type PlatformFilter = "all" | string;

interface ActionResult {
  postId: string;
  message: string;
}

export function PostingCalendar({ schedule, accounts, root, accountSlug, onScheduleChanged }: PostingCalendarProps) {
  const posts = useMemo(
    () => (accountSlug === undefined ? schedule.posts : schedule.posts.filter((post) => post.account === accountSlug)),
    [schedule.posts, accountSlug],
  );
  const [position, setPosition] = useState(() => initialCalendarPosition(posts));
  // A calendar opened before the frame's first schedule arrived was placed on no post at all: the
  // first posts to arrive place it, unless the user has moved it meanwhile.
  const placed = useRef(posts.length > 0);
  useEffect(() => {
    if (placed.current || posts.length === 0) return;
    placed.current = true;
    setPosition(initialCalendarPosition(posts));
  }, [posts]);
  const place = (next: (current: typeof position) => typeof position) => {
    placed.current = true;
    setPosition(next);
  };
  const [filter, setFilter] = useState<PlatformFilter>("all");
  const [result, setResult] = useState<ActionResult | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState<string | undefined>(undefined);
  // Set before React renders anything, so a second click in the same frame finds it already set.
  const running = useRef(false);

  const accountsBySlug = useMemo(() => new Map(accounts.map((account) => [account.slug, account])), [accounts]);
  const calendarAccount = accountSlug === undefined ? undefined : accountsBySlug.get(accountSlug);
  const filterPlatforms = useMemo(() => platformsInPosts(posts), [posts]);
  const filtered = useMemo(() => (filter === "all" ? posts : posts.filter((post) => (post.platforms as readonly string[]).includes(filter))), [posts, filter]);
  const byDay = useMemo(() => groupPostsByDay(filtered), [filtered]);
  const cells = useMemo(() => calendarMonthGrid(position.year, position.month), [position.year, position.month]);
  const dayPosts = position.selectedDay === undefined ? [] : (byDay.get(position.selectedDay) ?? []);
  const publishing = posts.some((post) => post.status === "publishing");
  const today = dayKey(new Date().toISOString());

  useEffect(() => {
    if (!publishing || onScheduleChanged === undefined) return;
    let inFlight = false;
    const timer = window.setInterval(() => {
      // A reload that outlasts the period is not stacked with another one.
      if (inFlight) return;
      inFlight = true;
      onScheduleChanged()
        .catch(() => undefined)
        .finally(() => {
          inFlight = false;
        });
    }, PUBLISHING_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [publishing, onScheduleChanged]);

  const moveMonth = (delta: number) => place((current) => ({ ...shiftMonth(current.year, current.month, delta), selectedDay: undefined }));

  async function runAction(post: ScheduledPost, action: () => Promise<string>) {
    if (running.current) return;
    running.current = true;
    setResult(undefined);
    setBusy(true);
    try {
      setResult({ postId: post.id, message: await action() });
    } catch (error) {
      setResult({ postId: post.id, message: `エラー: ${errorMessageOf(error, ACTION_FALLBACK)}` });
    } finally {
      running.current = false;
      setBusy(false);
    }
  }

  const verify = (post: ScheduledPost) =>
    runAction(post, async () => verificationLines(await verifyMetaConnection(root, post.account)).join("\n"));

  const dryRun = (post: ScheduledPost) =>
    runAction(post, async () => `dry-run 完了（送信していません）:\n${answerText(await publishScheduledPost(root, post.id, false))}`);

  const changeStatus = (post: ScheduledPost, status: "scheduled" | "draft") =>
    runAction(post, async () => {
      await setPostStatus(root, post.id, status);
      await onScheduleChanged?.();
      return status === "scheduled"
        ? "予約を確定しました。Cloud設定済みならPCを閉じていても30分ごとのcronが自動投稿します"
        : "予約を解除しました（下書きに戻しました）";
    });

  const publishNow = (post: ScheduledPost) => {
    if (running.current) return;
    setConfirming(undefined);
    return runAction(post, async () => {
      const answer = await publishScheduledPost(root, post.id, true, true);
      await onScheduleChanged?.();
      return `投稿を実行しました:\n${answerText(answer)}`;
    });
  };

  return (
    <section className="posting-calendar" aria-label="投稿カレンダー">
      {accountSlug !== undefined && calendarAccount !== undefined && (
        <RollingGenerationPanel accountSlug={accountSlug} accountType={accountTypeOf(calendarAccount)} onScheduleChanged={onScheduleChanged} />
      )}

      <header className="posting-calendar__header">
        <div className="posting-calendar__month">
          <button type="button" className="posting-calendar__nav" aria-label="前の月" onClick={() => moveMonth(-1)}>
            ←
          </button>
          <h2 className="posting-calendar__title">
            {position.year}年{position.month + 1}月
          </h2>
          <button type="button" className="posting-calendar__nav" aria-label="次の月" onClick={() => moveMonth(1)}>
            →
          </button>
        </div>
        <div className="posting-calendar__filters" role="group" aria-label="投稿先で絞り込み">
          {[{ id: "all", label: "すべて" }, ...filterPlatforms.map((id) => ({ id, label: platformLabel(id) }))].map((choice) => (
            <button
              key={choice.id}
              type="button"
              className="posting-calendar__filter"
              aria-pressed={filter === choice.id}
              onClick={() => setFilter(choice.id)}
            >
              {choice.label}
            </button>
          ))}
        </div>
      </header>

      {posts.length === 0 && (
        <p className="posting-calendar__empty">
          {accountSlug !== undefined && `${calendarAccount?.displayName || accountSlug}の`}
          投稿予定はまだありません。Cloud設定済みの場合は<code>tools/posting/schedule.mjs add</code>のあとに
          <code>tools/posting/cloud.mjs migrate</code>を実行すると、ここに表示されます。
        </p>
      )}

      <table className="posting-calendar__grid">
        <thead>
          <tr>
            {weekdayLabels.map((label) => (
              <th key={label} scope="col">
                {label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {Array.from({ length: cells.length / 7 }, (_, week) => (
            <tr key={week}>
              {cells.slice(week * 7, week * 7 + 7).map((cell) => {
                const selected = cell.dateKey === position.selectedDay;
                const classes = ["posting-calendar__cell"];
                if (cell.dateKey === today) classes.push("posting-calendar__cell--today");
                if (!cell.inMonth) classes.push("posting-calendar__cell--outside");
                if (selected) classes.push("posting-calendar__cell--selected");
                return (
                  <td key={cell.dateKey} className={classes.join(" ")}>
                    <button
                      type="button"
                      className="posting-calendar__day"
                      aria-pressed={selected}
                      data-date={cell.dateKey}
                      onClick={() => place((current) => ({ ...current, selectedDay: cell.dateKey }))}
                    >
                      <span className="posting-calendar__day-number">{cell.dayOfMonth}</span>
                      {(byDay.get(cell.dateKey) ?? []).map((post) => (
                        <span key={post.id} className={`posting-calendar__chip posting-calendar__chip--${post.status}`}>
                          {timeOfDay(post.scheduledAt)} {accountsBySlug.get(post.account)?.icon ?? "?"} {post.title}
                        </span>
                      ))}
                    </button>
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>

      {dayPosts.length > 0 && (
        <section className="posting-calendar__detail" aria-label={`${position.selectedDay}の投稿予定`}>
          {dayPosts.map((post) => {
            const account = accountsBySlug.get(post.account);
            const link = metaBusinessLinkOf(account);
            const publishedTo = post.publishedUrls ? Object.keys(post.publishedUrls) : [];
            const awaitingConfirmation = confirming === post.id;
            return (
              <article key={post.id} className="posting-calendar__post">
                <header className="posting-calendar__post-head">
                  <h3>{post.title}</h3>
                  <span className={`posting-calendar__status posting-calendar__status--${post.status}`}>{postStatusLabels[post.status]}</span>
                  <span className="posting-calendar__meta">
                    {timeOfDay(post.scheduledAt)} · {post.platforms.map(platformLabel).join(" + ")} · {account?.displayName || post.account}
                  </span>
                </header>
                {/* One column at every width: the text post's notice points up at the caption. */}
                <div className="posting-calendar__post-body">
                  {post.caption !== "" && <p className="posting-calendar__caption">{post.caption}</p>}
                  <div className="posting-calendar__post-media">
                    <PostingMediaPreview key={`${post.id}\n${post.media}`} root={root} postId={post.id} media={post.media} />
                  </div>
                  <p className="posting-calendar__media">
                    <code>{post.media}</code>
                    {link && <ExternalLink url={businessSuiteUrl(link)}>Business Suiteで開く</ExternalLink>}
                  </p>
                  {post.notes !== undefined && <p className="posting-calendar__notes">{post.notes}</p>}
                  {publishedTo.length > 0 && (
                    <p className="posting-calendar__published">投稿済み: {publishedTo.map(platformLabel).join(" / ")}</p>
                  )}
                </div>
                <div className="posting-calendar__actions">
                  <button type="button" className="secondary-action" disabled={busy} onClick={() => void verify(post)}>
                    接続を検証
                  </button>
                  <button type="button" className="secondary-action" disabled={busy} onClick={() => void dryRun(post)}>
                    Dry-runで確認
                  </button>
                  {post.status === "draft" && (
                    <button type="button" className="primary-action" disabled={busy} onClick={() => void changeStatus(post, "scheduled")}>
                      予約を確定（時刻に自動投稿）
                    </button>
                  )}
                  {post.status === "scheduled" && (
                    <button type="button" className="secondary-action" disabled={busy} onClick={() => void changeStatus(post, "draft")}>
                      予約を解除
                    </button>
                  )}
                  {(post.status === "draft" || post.status === "scheduled") &&
                    (awaitingConfirmation ? (
                      <button type="button" className="posting-calendar__publish posting-calendar__publish--confirm" disabled={busy} onClick={() => void publishNow(post)}>
                        クリックで確定（今すぐ投稿）
                      </button>
                    ) : (
                      <button type="button" className="posting-calendar__publish" disabled={busy} onClick={() => setConfirming(post.id)}>
                        今すぐ投稿…
                      </button>
                    ))}
                </div>
                {busy && <p className="posting-calendar__running">実行しています…（動画のアップロードは数分かかることがあります）</p>}
                {result?.postId === post.id && <pre className="posting-calendar__result">{result.message}</pre>}
              </article>
            );
          })}
        </section>
      )}
    </section>
  );
}
