import "./InsightsView.css";
import { useEffect, useReducer, useRef } from "react";
import { DataText } from "../../shell/DataText";
import { loadAccountKnowledge, saveAccountKnowledge } from "../../shell/commands";
import { httpLinkOf } from "../../shell/links";
import { useLatestRequest } from "../../shell/useLatestRequest";
import {
  type AccountKnowledgeBundle,
  CONFIDENCES,
  type Confidence,
  INSIGHT_LISTS,
  type InsightListKey,
  type KnowledgeDocument,
  TEXT_LISTS,
  type TextListKey,
  analysisCountOf,
  dataLimitationsOf,
  entryText,
  insightListOf,
  insightViewOf,
  insightsErrorText,
  missionOf,
  snapshotTilesOf,
  sourcesOf,
  textListOf,
  withInsightAdded,
  withInsightChanged,
  withInsightRemoved,
  withMission,
  withTextItem,
  withTextItemAdded,
  withTextItemRemoved,
} from "./knowledge";
import { initialInsightsState, insightsReducer } from "./insightsSteps";

export interface InsightsAccount {
  slug: string;
  icon: string;
  displayName: string;
}

export interface InsightsViewProps {
  root: string;
  account: InsightsAccount;
  onManageConnections: () => void;
}

export const SAVED_NOTICE = "知見ファイルを保存しました。次の台本生成で参照できます。";

const LOOP_STEPS = [
  ["01", "投稿する", "生成した動画を公開"],
  ["02", "データを取得", "投稿基盤から自動同期"],
  ["03", "傾向を分析", "指標と内容を比較"],
  ["04", "次回生成へ", "学びを台本・動画に反映"],
] as const;

const KNOWN_SOURCE_STATUSES = new Set(["verified", "internal", "not-found"]);

/** A figure as shown on a tile; "—" stands for one the snapshot does not give. */
function figure(value: number | undefined): string {
  return value === undefined ? "—" : value.toLocaleString("ja-JP");
}

/**
 * The library workspace's post-learning view: the public snapshot, the editable knowledge that the
 * next script generation reads, the data connections and the evidence. Edits stay in the view
 * until the one save button writes them.
 */
export function InsightsView({ root, account, onManageConnections }: InsightsViewProps) {
  const [{ bundle, busy, notice, error }, dispatch] = useReducer(insightsReducer, initialInsightsState);
  const beginLoad = useLatestRequest();
  // Which document is on screen; a save answered after the inputs changed belongs to another one.
  const inputs = useRef("");
  const slug = account.slug;

  useEffect(() => {
    const key = JSON.stringify([root, slug]);
    inputs.current = key;
    const isLatest = beginLoad();
    dispatch({ type: "loadStarted" });
    loadAccountKnowledge<AccountKnowledgeBundle>(root, slug)
      .then(
        (loaded) => {
          if (isLatest()) dispatch({ type: "loaded", bundle: loaded });
        },
        (failure: unknown) => {
          if (isLatest()) dispatch({ type: "loadFailed", message: insightsErrorText(failure) });
        },
      )
      .finally(() => {
        if (isLatest()) dispatch({ type: "loadSettled" });
      });
  }, [root, slug, beginLoad]);

  const edit: Edit = (change) => dispatch({ type: "edited", change });

  async function save() {
    if (!bundle || busy !== null) return;
    const key = inputs.current;
    dispatch({ type: "saveStarted" });
    try {
      const saved = await saveAccountKnowledge<KnowledgeDocument>(root, slug, bundle.knowledge);
      if (inputs.current !== key) return;
      dispatch({ type: "saved", knowledge: saved, notice: SAVED_NOTICE });
    } catch (failure) {
      if (inputs.current === key) dispatch({ type: "saveFailed", message: insightsErrorText(failure) });
    } finally {
      dispatch({ type: "saveSettled" });
    }
  }

  if (!bundle) {
    return (
      <section className="insights" aria-label="投稿分析">
        {busy === "load" ? (
          <p className="insights__loading" role="status">
            知見ファイルを読み込んでいます…
          </p>
        ) : (
          <p className="insights__alert" role="alert">
            {error || "知見ファイルを読み込めませんでした。"}
          </p>
        )}
      </section>
    );
  }

  const knowledge = bundle.knowledge;
  const saving = busy === "save";

  return (
    <section className="insights" aria-label="投稿分析">
      <InsightsHeader account={account} />
      <LearningLoop />
      <SnapshotTiles knowledge={knowledge} />

      <div className="insights__grid">
        <section className="insights__panel insights__editor" aria-labelledby="insights-editor-title">
          <div className="insights__panel-head">
            <div>
              <div className="eyebrow">EDITABLE KNOWLEDGE</div>
              <h2 id="insights-editor-title">台本生成の知見</h2>
            </div>
            <button type="button" className="primary-action" disabled={busy !== null} onClick={() => void save()}>
              {saving ? "保存中…" : "知見を保存"}
            </button>
          </div>
          {/* Disabled while saving: the stored document replaces this one, so edits made meanwhile would be lost. */}
          <fieldset className="insights__fields" disabled={saving}>
            <label className="insights__mission">
              <span className="insights__list-title">ブランドミッション</span>
              <textarea rows={3} value={missionOf(knowledge)} onChange={(event) => edit((doc) => withMission(doc, event.target.value))} />
            </label>
            {TEXT_LISTS.map(({ key, label }) => (
              <TextList key={key} listKey={key} label={label} entries={textListOf(knowledge, key)} edit={edit} />
            ))}
            {INSIGHT_LISTS.map(({ key, label }) => (
              <InsightList key={key} listKey={key} label={label} entries={insightListOf(knowledge, key)} edit={edit} />
            ))}
          </fieldset>
        </section>

        <ConnectionsPanel analyses={analysisCountOf(bundle.analyses)} onManageConnections={onManageConnections} />
      </div>

      <EvidencePanel knowledge={knowledge} />

      {(notice !== "" || error !== "") && (
        <div className="insights__messages">
          {notice !== "" && (
            <p className="insights__notice" role="status">
              {notice}
            </p>
          )}
          {error !== "" && (
            <p className="insights__alert" role="alert">
              {error}
            </p>
          )}
        </div>
      )}
    </section>
  );
}

function InsightsHeader({ account }: { account: InsightsAccount }) {
  return (
    <header className="workspace-header insights__header">
      <div>
        <div className="eyebrow">PLATFORM DATA / LEARN / CREATE</div>
        <h1>投稿データを、次の生成へ</h1>
        <p className="workspace-header__description insights__lead">
          Meta、X、YouTubeなどから取得するデータを分析し、確かめた学びを次回以降の台本・動画生成へ戻します。実績の手入力は行いません。
        </p>
      </div>
      <div className="insights__account">
        <span className="insights__account-icon" aria-hidden="true">
          {account.icon}
        </span>
        <span>
          <DataText text={account.displayName} />
        </span>
      </div>
    </header>
  );
}

function LearningLoop() {
  return (
    <ol className="insights__loop" aria-label="学習ループ">
      {LOOP_STEPS.map(([number, title, text], index) => (
        <li key={number} className="insights__loop-step">
          {index > 0 && (
            <span className="insights__loop-arrow" aria-hidden="true">
              →
            </span>
          )}
          <span className="insights__loop-number">{number}</span>
          <span className="insights__loop-title">{title}</span>
          <span className="insights__loop-text">{text}</span>
        </li>
      ))}
    </ol>
  );
}

function SnapshotTiles({ knowledge }: { knowledge: KnowledgeDocument }) {
  const tiles = snapshotTilesOf(knowledge);
  return (
    <div className="insights__tiles">
      <div className="insights__tile">
        <span className="insights__tile-label">PUBLIC SNAPSHOT</span>
        <strong>
          {figure(tiles.postCount)}
          <small>投稿</small>
        </strong>
        <span className="insights__tile-note">{tiles.capturedAt ?? "—"} 取得</span>
      </div>
      <div className="insights__tile">
        <span className="insights__tile-label">REEL</span>
        <strong>{figure(tiles.reel.medianLikes)}</strong>
        <span className="insights__tile-note">リール中央値 / {figure(tiles.reel.count)}件</span>
      </div>
      <div className="insights__tile">
        <span className="insights__tile-label">STATIC</span>
        <strong>{figure(tiles.static.medianLikes)}</strong>
        <span className="insights__tile-note">静止画中央値 / {figure(tiles.static.count)}件</span>
      </div>
      <div className="insights__tile">
        <span className="insights__tile-label">API METRICS</span>
        <strong>{figure(tiles.unavailableMetricCount)}</strong>
        <span className="insights__tile-note">連携後に取得する指標</span>
      </div>
    </div>
  );
}

function ConnectionsPanel({ analyses, onManageConnections }: { analyses: number; onManageConnections: () => void }) {
  return (
    <section className="insights__panel insights__connections" aria-labelledby="insights-connections-title">
      <div className="eyebrow">DATA SOURCES</div>
      <h2 id="insights-connections-title">投稿基盤のデータ接続</h2>
      <p className="insights__analyses">分析履歴 {analyses}件</p>
      <ul className="insights__platforms" aria-label="投稿基盤">
        {["Meta", "X", "YouTube"].map((platform) => (
          <li key={platform}>{platform}</li>
        ))}
      </ul>
      <div className="insights__connection-state">
        <span>接続状態</span>
        <strong>自動取得は未実装</strong>
      </div>
      <p className="insights__connection-note">接続設定はプロフィールで管理します。取得処理の実装後は、同期した投稿データの分析結果をこの画面から次回生成へ渡します。</p>
      <button type="button" className="insights__manage" onClick={onManageConnections}>
        投稿基盤の接続を管理
      </button>
    </section>
  );
}

function EvidencePanel({ knowledge }: { knowledge: KnowledgeDocument }) {
  const sources = sourcesOf(knowledge);
  const limitations = dataLimitationsOf(knowledge);
  return (
    <section className="insights__panel insights__evidence" aria-labelledby="insights-evidence-title">
      <div className="insights__panel-head">
        <div>
          <div className="eyebrow">EVIDENCE &amp; LIMITS</div>
          <h2 id="insights-evidence-title">根拠とデータ限界</h2>
        </div>
        <span className="insights__source-count">{sources.length} sources</span>
      </div>
      <div className="insights__evidence-columns">
        <div>
          <h3>参照元</h3>
          <ul className="insights__sources">
            {sources.map((source, index) => {
              const link = httpLinkOf(source.url);
              const tone = KNOWN_SOURCE_STATUSES.has(source.status) ? source.status : "other";
              return (
                <li key={index}>
                  <span className={`insights__source-status insights__source-status--${tone}`}>{source.status}</span>
                  {link ? (
                    <a href={link} target="_blank" rel="noreferrer">
                      <DataText text={source.title} />
                    </a>
                  ) : (
                    <span>
                      <DataText text={source.title} />
                    </span>
                  )}
                </li>
              );
            })}
          </ul>
        </div>
        <div>
          <h3>解釈時の注意</h3>
          <ul className="insights__limitations">
            {limitations.map((text, index) => (
              <li key={index}>{text}</li>
            ))}
          </ul>
        </div>
      </div>
    </section>
  );
}

type Edit = (change: (document: KnowledgeDocument) => KnowledgeDocument) => void;

function ListHead({ label, onAdd }: { label: string; onAdd: () => void }) {
  return (
    <div className="insights__list-head">
      <h3 className="insights__list-title">{label}</h3>
      <button type="button" className="insights__add" onClick={onAdd}>
        ＋ 追加
      </button>
    </div>
  );
}

function TextList({ listKey, label, entries, edit }: { listKey: TextListKey; label: string; entries: unknown[]; edit: Edit }) {
  return (
    <div className="insights__list">
      <ListHead label={label} onAdd={() => edit((doc) => withTextItemAdded(doc, listKey))} />
      <ul>
        {entries.map((entry, index) => (
          <li key={index} className="insights__text-item">
            <input
              aria-label={`${label} ${index + 1}`}
              value={entryText(entry)}
              onChange={(event) => edit((doc) => withTextItem(doc, listKey, index, event.target.value))}
            />
            <button
              type="button"
              className="insights__remove"
              aria-label={`${label} ${index + 1}を削除`}
              onClick={() => edit((doc) => withTextItemRemoved(doc, listKey, index))}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function InsightList({ listKey, label, entries, edit }: { listKey: InsightListKey; label: string; entries: unknown[]; edit: Edit }) {
  return (
    <div className="insights__list">
      <ListHead label={label} onAdd={() => edit((doc) => withInsightAdded(doc, listKey, Date.now()))} />
      <ul>
        {entries.map((entry, index) => {
          const insight = insightViewOf(entry);
          const name = `${label} ${index + 1}`;
          return (
            <li key={index} className="insights__insight">
              <div className="insights__insight-head">
                <code className="insights__insight-id">{insight.id}</code>
                <select
                  aria-label={`${name} 確信度`}
                  value={insight.confidence}
                  onChange={(event) => edit((doc) => withInsightChanged(doc, listKey, index, { confidence: event.target.value as Confidence }))}
                >
                  {insight.confidence === "" && <option value="">—</option>}
                  {CONFIDENCES.map((level) => (
                    <option key={level} value={level}>
                      {level.toUpperCase()}
                    </option>
                  ))}
                </select>
                <button type="button" className="insights__remove" aria-label={`${name}を削除`} onClick={() => edit((doc) => withInsightRemoved(doc, listKey, index))}>
                  ×
                </button>
              </div>
              <textarea
                aria-label={name}
                rows={2}
                value={insight.summary}
                onChange={(event) => edit((doc) => withInsightChanged(doc, listKey, index, { summary: event.target.value }))}
              />
              {insight.evidence.length > 0 && <p className="insights__evidence-line">{insight.evidence.join(" · ")}</p>}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
