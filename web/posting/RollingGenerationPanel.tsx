import "./RollingGenerationPanel.css";
import { useCallback, useEffect, useRef, useState } from "react";
import { isCentralApiConfigured } from "../shell/centralApi";
import { Pill } from "../shell/Pill";
import {
  type PostingCandidate,
  type RollingSettings,
  approveJobBudget,
  approvePostingCandidate,
  fetchCandidateMedia,
  fetchPostingCandidates,
  fetchRollingSettings,
  reconcileRollingWindow,
  rejectPostingCandidate,
  saveRollingSettings,
} from "../shell/orchestrator";
import type { AccountType } from "../accounts/types";
import {
  GENERATION_POLL_MS,
  candidateStateLabels,
  candidateTimeText,
  generationUnderWay,
  rollingErrorText,
  rollingPlatformLabel,
  rollingPlatforms,
  shownCandidates,
  withPlatformToggled,
  withStageToggled,
} from "./rolling";

export interface RollingGenerationPanelProps {
  accountSlug: string;
  accountType: AccountType;
  onScheduleChanged?: () => Promise<void>;
}

const EYEBROW = "AUTOMATIC 7-DAY FLOW";

interface Notice {
  text: string;
  failed: boolean;
}

function NoticeLine({ notice }: { notice: Notice | undefined }) {
  if (notice === undefined) return null;
  return (
    <p className={`rolling-generation__notice${notice.failed ? " rolling-generation__notice--error" : ""}`} role="status">
      {notice.text}
    </p>
  );
}
const TITLE = "7日分の投稿候補";

export function RollingGenerationPanel({ accountSlug, accountType, onScheduleChanged }: RollingGenerationPanelProps) {
  const configured = isCentralApiConfigured();
  const active = accountType !== "B" && configured;
  // `settings` is the orchestrator's last word; `edits` holds what the user changed since, so a
  // reload (the generation poll, an action's refresh) never throws away unsaved input.
  const [settings, setSettings] = useState<RollingSettings | undefined>(undefined);
  const [edits, setEdits] = useState<RollingSettings | undefined>(undefined);
  const [candidates, setCandidates] = useState<PostingCandidate[]>([]);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice | undefined>(undefined);
  const running = useRef(false);
  // Bumped when the account, its type or the configuration changes: answers for the old one are dropped.
  const epoch = useRef(0);

  const load = useCallback(async () => {
    const mine = epoch.current;
    const [loadedSettings, loadedCandidates] = await Promise.all([fetchRollingSettings(accountSlug), fetchPostingCandidates(accountSlug)]);
    if (mine !== epoch.current) return;
    setSettings(loadedSettings);
    setCandidates(Array.isArray(loadedCandidates) ? loadedCandidates : []);
  }, [accountSlug]);

  useEffect(() => {
    setSettings(undefined);
    setEdits(undefined);
    setCandidates([]);
    setNotice(undefined);
    const mine = epoch.current;
    if (active) {
      load().catch((error: unknown) => {
        if (mine === epoch.current) setNotice({ text: rollingErrorText(error), failed: true });
      });
    }
    return () => {
      epoch.current += 1;
    };
  }, [active, accountType, load]);

  const generating = generationUnderWay(candidates);
  useEffect(() => {
    if (!active || !generating) return;
    const timer = window.setInterval(() => {
      load().catch(() => undefined);
    }, GENERATION_POLL_MS);
    return () => window.clearInterval(timer);
  }, [active, generating, load]);

  if (accountType === "B") return null;
  if (!configured) return <RollingUnconfigured />;
  const shown = edits ?? settings;
  if (shown === undefined) return <RollingLoading notice={notice} />;

  async function run(action: () => Promise<string>) {
    if (running.current) return;
    running.current = true;
    const mine = epoch.current;
    setBusy(true);
    setNotice(undefined);
    let outcome: Notice;
    try {
      outcome = { text: await action(), failed: false };
    } catch (error) {
      outcome = { text: `エラー: ${rollingErrorText(error)}`, failed: true };
    }
    running.current = false;
    setBusy(false);
    if (mine === epoch.current) setNotice(outcome);
  }

  const save = () =>
    run(async () => {
      const mine = epoch.current;
      const saved = await saveRollingSettings(shown);
      if (mine === epoch.current) {
        setSettings(saved);
        setEdits(undefined);
      }
      return "自動補充設定を保存しました。";
    });

  const reconcile = () =>
    run(async () => {
      const { createdCandidateCount } = await reconcileRollingWindow(accountSlug);
      await load();
      return typeof createdCandidateCount === "number" && createdCandidateCount > 0
        ? `${createdCandidateCount}日分の生成を開始しました。`
        : "7日先まで候補が揃っています。";
    });

  const approveBudget = (candidate: PostingCandidate) =>
    run(async () => {
      await approveJobBudget(candidate.jobId, candidate.jobEstimatedCostMinor);
      await load();
      return "このジョブだけ予算を承認し、生成を再開しました。";
    });

  const reject = (candidate: PostingCandidate) =>
    run(async () => {
      await rejectPostingCandidate(candidate.id);
      await load();
      return "この候補を見送りました。空いた日は次回補充対象になります。";
    });

  const approve = (candidate: PostingCandidate, notice: string) =>
    run(async () => {
      await approvePostingCandidate(candidate.id);
      await Promise.all([load(), onScheduleChanged?.()]);
      return notice;
    });

  return (
    <section className="rolling-generation" aria-label="7日分の自動生成">
      <RollingHeader accountType={accountType} enabled={shown.enabled === true} />
      <RollingSettingsForm accountType={accountType} shown={shown} onEdit={(change) => setEdits({ ...shown, ...change })} />

      <div className="rolling-generation__actions">
        <button type="button" className="secondary-action" disabled={busy} onClick={() => void save()}>
          設定を保存
        </button>
        <button type="button" className="primary-action" disabled={busy || settings?.persisted !== true} onClick={() => void reconcile()}>
          今すぐ7日分を補充
        </button>
      </div>

      <NoticeLine notice={notice} />

      <CandidateList
        candidates={shownCandidates(candidates)}
        busy={busy}
        onApproveBudget={(candidate) => void approveBudget(candidate)}
        onReject={(candidate) => void reject(candidate)}
        onApprove={(candidate, text) => void approve(candidate, text)}
      />
    </section>
  );
}

function RollingUnconfigured() {
  return (
    <section className="rolling-generation rolling-generation--unconfigured" aria-label="7日分の自動生成">
      <div className="eyebrow rolling-generation__eyebrow">{EYEBROW}</div>
      <h2 className="rolling-generation__title">{TITLE}</h2>
      <p className="rolling-generation__lead">中央生成APIを設定すると、教師テンプレートから毎日の候補を自動補充できます。</p>
    </section>
  );
}

function RollingLoading({ notice }: { notice: Notice | undefined }) {
  return (
    <section className="rolling-generation rolling-generation--loading" aria-label="7日分の自動生成">
      <p className="rolling-generation__loading">7日分の生成設定を読み込んでいます…</p>
      <NoticeLine notice={notice} />
    </section>
  );
}

function RollingHeader({ accountType, enabled }: { accountType: AccountType; enabled: boolean }) {
  return (
    <header className="rolling-generation__header">
      <div>
        <div className="eyebrow rolling-generation__eyebrow">
          {EYEBROW} · TYPE {accountType}
        </div>
        <h2 className="rolling-generation__title">{TITLE}</h2>
        <p className="rolling-generation__lead">承認済み教師テンプレートから空いている日だけ生成し、ここで承認した候補だけ投稿計画へ追加します。</p>
      </div>
      <Pill className={`rolling-generation__chip${enabled ? " rolling-generation__chip--on" : ""}`}>{enabled ? "自動補充 ON" : "自動補充 OFF"}</Pill>
    </header>
  );
}

interface RollingSettingsFormProps {
  accountType: AccountType;
  shown: RollingSettings;
  onEdit(change: Partial<RollingSettings>): void;
}

function RollingSettingsForm({ accountType, shown, onEdit: edit }: RollingSettingsFormProps) {
  const platforms = Array.isArray(shown.platforms) ? shown.platforms : [];
  const stages = Array.isArray(shown.optionalStages) ? shown.optionalStages : [];
  const stageChoices = [{ id: "research", label: "WebSearchを使う調査" }, ...(accountType === "C" ? [{ id: "storyboard", label: "絵コンテ生成" }] : [])];
  return (
    <div className="rolling-generation__settings">
      <label className="rolling-generation__field rolling-generation__field--check">
        <input type="checkbox" checked={shown.enabled === true} onChange={(event) => edit({ enabled: event.target.checked })} />
        毎日、7日先まで自動補充
      </label>
      <label className="rolling-generation__field">
        <span>投稿時刻</span>
        <input type="time" value={shown.postingTimeLocal ?? ""} onChange={(event) => edit({ postingTimeLocal: event.target.value })} />
      </label>
      <fieldset className="rolling-generation__field rolling-generation__group">
        <legend>投稿先</legend>
        {rollingPlatforms.map((platform) => (
          <label key={platform.id}>
            <input
              type="checkbox"
              checked={platforms.includes(platform.id)}
              onChange={(event) => edit({ platforms: withPlatformToggled(platforms, platform.id, event.target.checked) })}
            />
            {platform.label}
          </label>
        ))}
      </fieldset>
      <fieldset className="rolling-generation__field rolling-generation__group">
        <legend>任意工程</legend>
        {stageChoices.map((stage) => (
          <label key={stage.id}>
            <input
              type="checkbox"
              checked={stages.includes(stage.id)}
              onChange={(event) => edit({ optionalStages: withStageToggled(stages, stage.id, event.target.checked) })}
            />
            {stage.label}
          </label>
        ))}
      </fieldset>
    </div>
  );
}

interface CandidateListProps {
  candidates: PostingCandidate[];
  busy: boolean;
  onApproveBudget(candidate: PostingCandidate): void;
  onReject(candidate: PostingCandidate): void;
  onApprove(candidate: PostingCandidate, notice: string): void;
}

function CandidateList({ candidates: visible, busy, onApproveBudget, onReject, onApprove }: CandidateListProps) {
  return visible.length === 0 ? (
    <p className="rolling-generation__empty">投稿候補はまだありません。設定を保存してから「今すぐ7日分を補充」を押してください。</p>
  ) : (
    <div className="rolling-generation__candidates">
      {visible.map((candidate) => (
        <CandidateCard
          key={candidate.id}
          candidate={candidate}
          busy={busy}
          onApproveBudget={() => onApproveBudget(candidate)}
          onReject={() => onReject(candidate)}
          onApprove={() => onApprove(candidate, "承認した候補を正式な投稿計画へ追加しました。")}
          onRetry={() => onApprove(candidate, "投稿基盤への引き渡しを再実行し、投稿計画へ追加しました。")}
        />
      ))}
    </div>
  );
}

interface CandidateCardProps {
  candidate: PostingCandidate;
  busy: boolean;
  onApproveBudget: () => void;
  onReject: () => void;
  onApprove: () => void;
  onRetry: () => void;
}

function CandidateCard({ candidate, busy, onApproveBudget, onReject, onApprove, onRetry }: CandidateCardProps) {
  const handoffFailed = candidate.state === "approved" && Boolean(candidate.handoffError);
  const platforms = Array.isArray(candidate.platforms) ? candidate.platforms : [];
  return (
    <article className={`rolling-candidate rolling-candidate--${candidate.state}`}>
      <header className="rolling-candidate__head">
        <time dateTime={candidate.scheduledAtUtc}>{candidateTimeText(candidate)}</time>
        <span className="rolling-candidate__state">{handoffFailed ? "引き渡しエラー" : (candidateStateLabels[candidate.state] ?? candidate.state)}</span>
      </header>
      <h3 className="rolling-candidate__title">{candidate.title || "投稿内容を生成しています"}</h3>
      {candidate.caption && <p className="rolling-candidate__caption">{candidate.caption}</p>}
      {candidate.mediaKey && <CandidateVideo candidateId={candidate.id} />}
      <p className="rolling-candidate__platforms">{platforms.map(rollingPlatformLabel).join(" + ")}</p>
      {candidate.handoffError && <p className="rolling-candidate__error">{candidate.handoffError}</p>}
      {candidate.jobState === "budget_approval_required" && (
        <div className="rolling-candidate__budget">
          <p>
            この生成ジョブは予算確認待ちです（見積 {candidate.jobEstimatedCostMinor} / 現在上限 {candidate.jobCostCapMinor}）。
          </p>
          <button type="button" className="secondary-action" disabled={busy} onClick={onApproveBudget}>
            このジョブだけ承認
          </button>
        </div>
      )}
      {candidate.state === "awaiting_approval" && (
        <div className="rolling-candidate__actions">
          <button type="button" className="secondary-action" disabled={busy} onClick={onReject}>
            見送る
          </button>
          <button type="button" className="primary-action" disabled={busy || candidate.technicalQaPassed !== true} onClick={onApprove}>
            承認して投稿計画へ追加
          </button>
        </div>
      )}
      {handoffFailed && (
        <div className="rolling-candidate__actions">
          <button type="button" className="primary-action" disabled={busy} onClick={onRetry}>
            引き渡しを再試行
          </button>
        </div>
      )}
    </article>
  );
}

type VideoState = { state: "loading" } | { state: "failed" } | { state: "ready"; url: string };

/** The candidate's generated video, fetched once per id and shown from an object URL it owns. */
function CandidateVideo({ candidateId }: { candidateId: string }) {
  const [video, setVideo] = useState<VideoState>({ state: "loading" });

  useEffect(() => {
    let current = true;
    let url: string | undefined;
    setVideo({ state: "loading" });
    fetchCandidateMedia(candidateId).then(
      (blob) => {
        if (!current) return;
        url = URL.createObjectURL(blob);
        setVideo({ state: "ready", url });
      },
      () => current && setVideo({ state: "failed" }),
    );
    return () => {
      current = false;
      if (url !== undefined) URL.revokeObjectURL(url);
    };
  }, [candidateId]);

  if (video.state === "loading") return <p className="rolling-candidate__video-status">動画を読み込んでいます…</p>;
  if (video.state === "failed") return <p className="rolling-candidate__error">プレビューを読み込めませんでした。</p>;
  return <video className="rolling-candidate__video" src={video.url} controls preload="metadata" />;
}
