import "./PostingCalendar.css";
import { type Dispatch, useEffect, useMemo, useReducer, useRef } from "react";
import { DataText } from "../shell/DataText";
import { publishScheduledPost, setPostStatus, verifyMetaConnection } from "../shell/commands";
import { errorMessageOf } from "../shell/errors";
import { pollPeriodMs } from "../shell/settings";
import { accountTypeOf } from "../accounts/accounts";
import type { AccountDefinition } from "../accounts/types";
import {
  answerText,
  businessSuiteUrl,
  type CalendarCell,
  calendarMonthGrid,
  dayKey,
  groupPostsByDay,
  initialCalendarPosition,
  platformLabel,
  platformsInPosts,
  postStatusLabels,
  timeOfDay,
  verificationLines,
  weekdayLabels,
} from "./calendar";
import { ExternalLink } from "../shell/ExternalLink";
import { metaBusinessLinkOf } from "./metaBusiness";
import { PostingMediaPreview } from "./PostingMediaPreview";
import { RollingGenerationPanel } from "./RollingGenerationPanel";
import { type ActionResult, type CalendarAction, calendarReducer, initialCalendarState } from "./postingCalendarSteps";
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

export function PostingCalendar({ schedule, accounts, root, accountSlug, onScheduleChanged }: PostingCalendarProps) {
  const posts = useMemo(
    () => (accountSlug === undefined ? schedule.posts : schedule.posts.filter((post) => post.account === accountSlug)),
    [schedule.posts, accountSlug],
  );
  const [state, dispatch] = useReducer(calendarReducer, posts, (first) => initialCalendarState(initialCalendarPosition(first), first.length > 0));
  const { position, filter, result, busy, confirming } = state;
  useEffect(() => {
    if (posts.length > 0) dispatch({ type: "postsArrived", position: initialCalendarPosition(posts) });
  }, [posts]);
  // Set before React renders anything, so a second click in the same frame finds it already set.
  const running = useRef(false);

  const accountsBySlug = useMemo(() => new Map(accounts.map((account) => [account.slug, account])), [accounts]);
  const calendarAccount = accountSlug === undefined ? undefined : accountsBySlug.get(accountSlug);
  const filterPlatforms = useMemo(() => platformsInPosts(posts), [posts]);
  const filtered = useMemo(() => (filter === "all" ? posts : posts.filter((post) => (post.platforms as readonly string[]).includes(filter))), [posts, filter]);
  const byDay = useMemo(() => groupPostsByDay(filtered), [filtered]);
  const dayPosts = position.selectedDay === undefined ? [] : (byDay.get(position.selectedDay) ?? []);
  const publishing = posts.some((post) => post.status === "publishing");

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

  async function runAction(post: ScheduledPost, action: () => Promise<string>) {
    if (running.current) return;
    running.current = true;
    dispatch({ type: "actionStarted" });
    let message: string;
    try {
      message = await action();
    } catch (error) {
      message = `エラー: ${errorMessageOf(error, ACTION_FALLBACK)}`;
    } finally {
      running.current = false;
    }
    dispatch({ type: "actionFinished", result: { postId: post.id, message } });
  }

  const actions: PostActions = {
    verify: (post) => runAction(post, async () => verificationLines(await verifyMetaConnection(root, post.account)).join("\n")),
    dryRun: (post) => runAction(post, async () => `dry-run 完了（送信していません）:\n${answerText(await publishScheduledPost(root, post.id, false))}`),
    changeStatus: (post, status) =>
      runAction(post, async () => {
        await setPostStatus(root, post.id, status);
        await onScheduleChanged?.();
        return status === "scheduled"
          ? "予約を確定しました。Cloud設定済みならPCを閉じていても30分ごとのcronが自動投稿します"
          : "予約を解除しました（下書きに戻しました）";
      }),
    askPublish: (post) => dispatch({ type: "publishAsked", postId: post.id }),
    publishNow: async (post) => {
      if (running.current) return;
      dispatch({ type: "publishConfirmed" });
      return runAction(post, async () => {
        const answer = await publishScheduledPost(root, post.id, true, true);
        await onScheduleChanged?.();
        return `投稿を実行しました:\n${answerText(answer)}`;
      });
    },
  };

  return (
    <section className="posting-calendar" aria-label="投稿カレンダー">
      {accountSlug !== undefined && calendarAccount !== undefined && (
        <RollingGenerationPanel accountSlug={accountSlug} accountType={accountTypeOf(calendarAccount)} onScheduleChanged={onScheduleChanged} />
      )}

      <CalendarHeader year={position.year} month={position.month} filter={filter} platforms={filterPlatforms} dispatch={dispatch} />

      {posts.length === 0 && (
        <p className="posting-calendar__empty">
          {accountSlug !== undefined && (
            <>
              <DataText text={calendarAccount?.displayName || accountSlug} />の
            </>
          )}
          投稿予定はまだありません。Cloud設定済みの場合は<code>tools/posting/schedule.mjs add</code>のあとに
          <code>tools/posting/cloud.mjs migrate</code>を実行すると、ここに表示されます。
        </p>
      )}

      <MonthGrid position={position} byDay={byDay} accountsBySlug={accountsBySlug} onSelect={(day) => dispatch({ type: "daySelected", day })} />

      {dayPosts.length > 0 && (
        <section className="posting-calendar__detail" aria-label={`${position.selectedDay}の投稿予定`}>
          {dayPosts.map((post) => (
            <PostCard
              key={post.id}
              post={post}
              root={root}
              account={accountsBySlug.get(post.account)}
              busy={busy}
              awaitingConfirmation={confirming === post.id}
              result={result?.postId === post.id ? result : undefined}
              actions={actions}
            />
          ))}
        </section>
      )}
    </section>
  );
}

/** What a post's buttons do; each runs one command at a time and shows its answer under the post. */
interface PostActions {
  verify: (post: ScheduledPost) => Promise<void>;
  dryRun: (post: ScheduledPost) => Promise<void>;
  changeStatus: (post: ScheduledPost, status: "scheduled" | "draft") => Promise<void>;
  askPublish: (post: ScheduledPost) => void;
  publishNow: (post: ScheduledPost) => Promise<void>;
}

function CalendarHeader(props: { year: number; month: number; filter: string; platforms: readonly string[]; dispatch: Dispatch<CalendarAction> }) {
  const { dispatch } = props;
  return (
    <header className="posting-calendar__header">
      <div className="posting-calendar__month">
        <button type="button" className="posting-calendar__nav" aria-label="前の月" onClick={() => dispatch({ type: "monthMoved", delta: -1 })}>
          ←
        </button>
        <h2 className="posting-calendar__title">
          {props.year}年{props.month + 1}月
        </h2>
        <button type="button" className="posting-calendar__nav" aria-label="次の月" onClick={() => dispatch({ type: "monthMoved", delta: 1 })}>
          →
        </button>
      </div>
      <div className="posting-calendar__filters" role="group" aria-label="投稿先で絞り込み">
        {[{ id: "all", label: "すべて" }, ...props.platforms.map((id) => ({ id, label: platformLabel(id) }))].map((choice) => (
          <button
            key={choice.id}
            type="button"
            className="posting-calendar__filter"
            aria-pressed={props.filter === choice.id}
            onClick={() => dispatch({ type: "filtered", filter: choice.id })}
          >
            {choice.label}
          </button>
        ))}
      </div>
    </header>
  );
}

interface MonthGridProps {
  position: { year: number; month: number; selectedDay: string | undefined };
  byDay: ReadonlyMap<string, readonly ScheduledPost[]>;
  accountsBySlug: ReadonlyMap<string, AccountDefinition>;
  onSelect: (day: string) => void;
}

function MonthGrid({ position, byDay, accountsBySlug, onSelect }: MonthGridProps) {
  const cells = useMemo(() => calendarMonthGrid(position.year, position.month), [position.year, position.month]);
  const today = dayKey(new Date().toISOString());
  const cellClasses = (cell: CalendarCell) => {
    const classes = ["posting-calendar__cell"];
    if (cell.dateKey === today) classes.push("posting-calendar__cell--today");
    if (!cell.inMonth) classes.push("posting-calendar__cell--outside");
    if (cell.dateKey === position.selectedDay) classes.push("posting-calendar__cell--selected");
    return classes.join(" ");
  };
  return (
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
            {cells.slice(week * 7, week * 7 + 7).map((cell) => (
              <td key={cell.dateKey} className={cellClasses(cell)}>
                <button
                  type="button"
                  className="posting-calendar__day"
                  aria-pressed={cell.dateKey === position.selectedDay}
                  data-date={cell.dateKey}
                  onClick={() => onSelect(cell.dateKey)}
                >
                  <span className="posting-calendar__day-number">{cell.dayOfMonth}</span>
                  {(byDay.get(cell.dateKey) ?? []).map((post) => (
                    <span key={post.id} className={`posting-calendar__chip posting-calendar__chip--${post.status}`}>
                      {timeOfDay(post.scheduledAt)} {accountsBySlug.get(post.account)?.icon ?? "?"} <DataText text={post.title} />
                    </span>
                  ))}
                </button>
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

interface PostCardProps {
  post: ScheduledPost;
  root: string;
  account: AccountDefinition | undefined;
  busy: boolean;
  awaitingConfirmation: boolean;
  result: ActionResult | undefined;
  actions: PostActions;
}

function PostCard({ post, root, account, busy, awaitingConfirmation, result, actions }: PostCardProps) {
  const link = metaBusinessLinkOf(account);
  const publishedTo = post.publishedUrls ? Object.keys(post.publishedUrls) : [];
  return (
    <article className="posting-calendar__post">
      <header className="posting-calendar__post-head">
        <h3>
          <DataText text={post.title} />
        </h3>
        <span className={`posting-calendar__status posting-calendar__status--${post.status}`}>{postStatusLabels[post.status]}</span>
        <span className="posting-calendar__meta">
          {timeOfDay(post.scheduledAt)} · {post.platforms.map(platformLabel).join(" + ")} · <DataText text={account?.displayName || post.account} />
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
        {publishedTo.length > 0 && <p className="posting-calendar__published">投稿済み: {publishedTo.map(platformLabel).join(" / ")}</p>}
      </div>
      <PostButtons post={post} busy={busy} awaitingConfirmation={awaitingConfirmation} actions={actions} />
      {busy && <p className="posting-calendar__running">実行しています…（動画のアップロードは数分かかることがあります）</p>}
      {result !== undefined && <pre className="posting-calendar__result">{result.message}</pre>}
    </article>
  );
}

function PostButtons({ post, busy, awaitingConfirmation, actions }: { post: ScheduledPost; busy: boolean; awaitingConfirmation: boolean; actions: PostActions }) {
  return (
    <div className="posting-calendar__actions">
      <button type="button" className="secondary-action" disabled={busy} onClick={() => void actions.verify(post)}>
        接続を検証
      </button>
      <button type="button" className="secondary-action" disabled={busy} onClick={() => void actions.dryRun(post)}>
        Dry-runで確認
      </button>
      {post.status === "draft" && (
        <button type="button" className="primary-action" disabled={busy} onClick={() => void actions.changeStatus(post, "scheduled")}>
          予約を確定（時刻に自動投稿）
        </button>
      )}
      {post.status === "scheduled" && (
        <button type="button" className="secondary-action" disabled={busy} onClick={() => void actions.changeStatus(post, "draft")}>
          予約を解除
        </button>
      )}
      {(post.status === "draft" || post.status === "scheduled") &&
        (awaitingConfirmation ? (
          <button type="button" className="posting-calendar__publish posting-calendar__publish--confirm" disabled={busy} onClick={() => void actions.publishNow(post)}>
            クリックで確定（今すぐ投稿）
          </button>
        ) : (
          <button type="button" className="posting-calendar__publish" disabled={busy} onClick={() => actions.askPublish(post)}>
            今すぐ投稿…
          </button>
        ))}
    </div>
  );
}
