// The script section of the template-editor window: the account's three script options planned on
// its teacher blueprint, compared side by side, and one of them opened as its track timeline
// with a playable preview of the edited result. It only reads: nothing here changes a file.
import { useCallback, useEffect, useMemo, useReducer, useState } from "react";
import { DataText } from "../shell/DataText";
import { openUrl } from "../shell/bridge";
import { copyText } from "../shell/clipboard";
import { loadTeacherVideoBlueprints, type TeacherVideoBlueprintRecord } from "../shell/commands";
import { httpLinkOf } from "../shell/links";
import type { TemplateAccount } from "../accounts/templateAccount";
import { EffectLibrary } from "./EffectLibrary";
import { BRollShootList, DialogueStrip, GenerationOrder } from "./PlanSheets";
import { PlanPreview } from "./PlanPreview";
import { ProductionTimeline, type SelectedElement } from "./ProductionTimeline";
import { ScriptCandidateCard } from "./ScriptCandidateCard";
import { StoryboardDialog, StoryboardPanel } from "./StoryboardPanel";
import { effectPeakTime } from "./planEffects";
import type { PlanClip, PlanTrack } from "./planTypes";
import { candidateShareUrl, planCandidates, scriptTabOptions, type CandidatePlan } from "./scriptCandidates";
import { initialScriptWorkflowState, scriptWorkflowReducer, type WorkflowTab } from "./scriptWorkflowSteps";
import { usePlanPlayback } from "./usePlanPlayback";
import "./ScriptWorkflowView.css";

export const shareCopiedText = "共有URLをコピーしました。Slackに貼り付けて共有できます。";
/** How long the share result stays on screen. */
const shareStatusMs = 8000;
export const shareFailedText = "共有URLをコピーできませんでした。共有ページを開き、ブラウザのURLをコピーしてください。";

function open(url: string) {
  const link = httpLinkOf(url);
  if (link !== null) openUrl(link).catch(() => undefined);
}

function AccountBadge({ account }: { account: TemplateAccount }) {
  return (
    <span className="script-account-badge">
      {account.icon} <DataText text={account.displayName || account.slug} />
    </span>
  );
}

function WorkflowHeader({ account, eyebrow, text }: { account: TemplateAccount; eyebrow: string; text: string }) {
  return (
    <header className="script-workspace__header">
      <div>
        <p className="script-eyebrow">{eyebrow}</p>
        <h2>台本・編集プラン</h2>
        <p className="script-workspace__lead">{text}</p>
      </div>
      <AccountBadge account={account} />
    </header>
  );
}

/** The blueprint records of an account; late answers for an earlier root or account are dropped. */
function useTeacherBlueprints(root: string, slug: string): { records: TeacherVideoBlueprintRecord[]; loaded: boolean } {
  const [state, setState] = useState<{ key: string; records: TeacherVideoBlueprintRecord[]; loaded: boolean }>({ key: "", records: [], loaded: false });
  const key = `${root}\n${slug}`;
  useEffect(() => {
    let current = true;
    loadTeacherVideoBlueprints(root, slug).then(
      (records) => current && setState({ key, records: Array.isArray(records) ? records : [], loaded: true }),
      () => current && setState({ key, records: [], loaded: true }),
    );
    return () => {
      current = false;
    };
  }, [root, slug, key]);
  return state.key === key ? state : { records: [], loaded: false };
}

function ProgressRail({ selected }: { selected: boolean }) {
  const steps: [string, string, "done" | "active" | "pending"][] = [
    ["01", "台本作成", "done"],
    ["02", "編集計画", selected ? "done" : "active"],
    ["03", "絵コンテ", selected ? "active" : "pending"],
    ["04", "完成動画", "pending"],
  ];
  return (
    <ol className="script-progress" aria-label="制作工程">
      {steps.map(([number, label, state]) => (
        <li key={number} className={`script-progress__step is-${state}`} aria-current={state === "active" ? "step" : undefined}>
          <span>{number}</span>
          <strong>{label}</strong>
        </li>
      ))}
    </ol>
  );
}

export function ScriptWorkflowView({ root, account }: { root: string; account: TemplateAccount }) {
  const { records, loaded } = useTeacherBlueprints(root, account.slug);
  const blueprint = records[0]?.document;
  const { candidates, shareUrl } = useMemo(() => scriptTabOptions(account), [account]);
  const plans = useMemo<CandidatePlan[]>(() => (blueprint == null ? [] : planCandidates(candidates, blueprint)), [candidates, blueprint]);

  const [{ tab, selectedId, storyboardOpen, selected }, dispatch] = useReducer(scriptWorkflowReducer, initialScriptWorkflowState);
  const { shareStatus, share } = useShareLink(shareUrl);

  const chosen = plans.find((entry) => entry.candidate.id === selectedId);
  const plan = chosen?.plan;
  const playback = usePlanPlayback(plan?.durationMs ?? 0);
  const { seek } = playback;

  const selectCandidate = useCallback(
    (id: string) => {
      dispatch({ type: "candidateChosen", id });
      seek(0);
    },
    [seek],
  );

  const selectElement = useCallback(
    (track: PlanTrack, clip: PlanClip) => {
      dispatch({ type: "elementSelected", selected: { track, clip } });
      const wanted = track.id === "effect" ? effectPeakTime(clip) : clip.startMs + 1;
      seek(Math.min(wanted, plan?.durationMs ?? clip.endMs));
    },
    [plan, seek],
  );

  if (blueprint == null) return <TeacherTemplateGate account={account} loaded={loaded} />;

  const showTab = (next: WorkflowTab) => dispatch({ type: "tabShown", tab: next });

  return (
    <section className="script-workspace script-workspace--planner" aria-label="台本と編集タイムライン">
      <WorkflowHeader
        account={account}
        eyebrow="POST INSIGHT → TEACHER RULE → PRODUCTION"
        text="投稿分析で内容を決め、教師動画の編集ルールを全トラックへ事前配置します。"
      />
      <ProgressRail selected={chosen !== undefined} />
      <WorkflowTabs tab={tab} canShowTimeline={chosen !== undefined} onShow={showTab} />

      {tab === "script" && <ScriptOptions plans={plans} root={root} selectedId={selectedId} shareUrl={shareUrl} onShare={share} onSelect={selectCandidate} />}

      {tab === "timeline" && chosen && plan && (
        <section className="script-timeline-view" aria-label="選択した編集タイムライン" role="tabpanel">
          <TimelineHeader candidate={chosen.candidate} shareUrl={shareUrl} onBack={() => showTab("script")} />
          <TimelineLayout
            plan={plan}
            candidate={chosen.candidate}
            root={root}
            playback={playback}
            selected={selected}
            onSelect={selectElement}
            onOpenStoryboard={() => dispatch({ type: "storyboardOpened" })}
          />
        </section>
      )}

      {storyboardOpen && plan && chosen && <StoryboardDialog plan={plan} title={chosen.candidate.title} onClose={() => dispatch({ type: "storyboardClosed" })} />}
      {shareStatus !== undefined && (
        <p className="script-share-status" role="status">
          {shareStatus.text}
        </p>
      )}
    </section>
  );
}

/** Copies the account's share address; the result stays on screen for a while. */
function useShareLink(shareUrl: string | undefined) {
  const [shareStatus, setShareStatus] = useState<{ text: string } | undefined>(undefined);

  useEffect(() => {
    if (shareStatus === undefined) return;
    const timer = window.setTimeout(() => setShareStatus(undefined), shareStatusMs);
    return () => window.clearTimeout(timer);
  }, [shareStatus]);

  const share = useCallback(() => {
    if (shareUrl === undefined) return;
    copyText(shareUrl).then(
      () => setShareStatus({ text: shareCopiedText }),
      () => setShareStatus({ text: shareFailedText }),
    );
  }, [shareUrl]);

  return { shareStatus, share };
}

function TeacherTemplateGate({ account, loaded }: { account: TemplateAccount; loaded: boolean }) {
  return (
    <section className="script-workspace script-workspace--gate" aria-label="台本・撮影指示">
      <WorkflowHeader account={account} eyebrow="TEACHER TEMPLATE · REQUIRED" text="教師動画から作成したテンプレートを基準に制作します。" />
      <div className="script-gate" aria-busy={!loaded}>
        <span className="script-gate__mark" aria-hidden="true" />
        <h3>{loaded ? "教師動画テンプレートが必要です" : "教師動画テンプレートを読み込んでいます"}</h3>
        <p>{loaded ? "先に教師動画を登録・分析してください。教師なしの推定編集計画は作成しません。" : "承認可能な教師由来データを確認しています。"}</p>
      </div>
    </section>
  );
}

function WorkflowTabs({ tab, canShowTimeline, onShow }: { tab: WorkflowTab; canShowTimeline: boolean; onShow(tab: WorkflowTab): void }) {
  return (
    <div className="script-tabs" role="tablist" aria-label="台本と編集タイムラインの表示">
      <button type="button" role="tab" aria-selected={tab === "script"} className="script-tabs__tab" onClick={() => onShow("script")}>
        台本
      </button>
      <button type="button" role="tab" aria-selected={tab === "timeline"} className="script-tabs__tab" disabled={!canShowTimeline} onClick={() => onShow("timeline")}>
        編集タイムライン
      </button>
    </div>
  );
}

interface ScriptOptionsProps {
  plans: CandidatePlan[];
  root: string;
  selectedId: string | undefined;
  shareUrl: string | undefined;
  onShare(): void;
  onSelect(id: string): void;
}

function ScriptOptions({ plans, root, selectedId, shareUrl, onShare, onSelect }: ScriptOptionsProps) {
  return (
    <section className="script-options" aria-label="台本候補" role="tabpanel">
      <header className="script-options__header">
        <div>
          <p className="script-eyebrow">3 PRODUCTION OPTIONS</p>
          <h3>投稿分析から作成した3案</h3>
          <p className="script-note">各案に編集後プレビューと編集タイムラインを同時に作成しています。</p>
        </div>
        {shareUrl !== undefined && (
          <div className="script-options__share">
            <button type="button" className="primary-action" onClick={onShare}>
              共有URLをコピー
            </button>
            <button type="button" className="secondary-action" onClick={() => open(shareUrl)}>
              共有ページを開く
            </button>
          </div>
        )}
      </header>
      {plans.length === 0 ? (
        <p className="script-empty">投稿分析から生成した台本候補がありません。</p>
      ) : (
        <div className="script-options__cards">
          {plans.map((entry, index) => (
            <ScriptCandidateCard
              key={entry.candidate.id}
              number={index + 1}
              candidate={entry.candidate}
              plan={entry.plan}
              error={entry.error}
              root={root}
              selected={entry.candidate.id === selectedId}
              onSelect={() => onSelect(entry.candidate.id)}
            />
          ))}
        </div>
      )}
    </section>
  );
}

type ChosenCandidate = CandidatePlan["candidate"];

function TimelineHeader({ candidate, shareUrl, onBack }: { candidate: ChosenCandidate; shareUrl: string | undefined; onBack(): void }) {
  return (
    <header className="script-timeline-view__header">
      <div>
        <p className="script-eyebrow">SELECTED PRODUCTION PLAN</p>
        <h3>{candidate.title}</h3>
        {candidate.concept && <p className="script-note">{candidate.concept}</p>}
      </div>
      <div className="script-timeline-view__actions">
        {shareUrl !== undefined && (
          <button type="button" className="secondary-action" onClick={() => open(candidateShareUrl(shareUrl, candidate.id))}>
            この台本を共有ページで見る
          </button>
        )}
        <button type="button" className="secondary-action" onClick={onBack}>
          別の候補を選ぶ
        </button>
      </div>
    </header>
  );
}

interface TimelineLayoutProps {
  plan: NonNullable<CandidatePlan["plan"]>;
  candidate: ChosenCandidate;
  root: string;
  playback: ReturnType<typeof usePlanPlayback>;
  selected: SelectedElement | undefined;
  onSelect(track: PlanTrack, clip: PlanClip): void;
  onOpenStoryboard(): void;
}

function TimelineLayout({ plan, candidate, root, playback, selected, onSelect, onOpenStoryboard }: TimelineLayoutProps) {
  const effectTrack = plan.tracks.find((track) => track.id === "effect");
  const effectClips = effectTrack?.clips ?? [];
  return (
    <div className="script-timeline-view__layout">
      <div className="script-timeline-view__content">
        <GenerationOrder plan={plan} />
        <DialogueStrip plan={plan} />
        <ProductionTimeline plan={plan} timeMs={playback.timeMs} selected={selected} onSeek={playback.seek} onSelect={onSelect} />
        <BRollShootList plan={plan} />
        <EffectLibrary effects={effectClips} onLocate={(clip) => effectTrack && onSelect(effectTrack, clip)} />
        <StoryboardPanel plan={plan} title={candidate.title} onOpen={onOpenStoryboard} />
      </div>
      <PlanPreview
        plan={plan}
        candidate={candidate}
        root={root}
        timeMs={playback.timeMs}
        playing={playback.playing}
        selected={selected}
        onTogglePlay={playback.toggle}
        onSeek={playback.seek}
      />
    </div>
  );
}
