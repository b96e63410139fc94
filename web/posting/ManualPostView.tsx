import "./ManualPostView.css";
import { type Dispatch, useReducer, useRef, useState } from "react";
import { DataText } from "../shell/DataText";
import { convertFileSrc, openDialog } from "../shell/bridge";
import { addPostingCalendarDraft, importManualPostSource, previewManualPostSource, saveManualTextSource } from "../shell/commands";
import { errorMessageOf } from "../shell/errors";
import { wideOnlyTextClass } from "../shell/VisuallyHidden";
import { requestManualCaption } from "../shell/orchestrator";
import type { AccountDefinition } from "../accounts/types";
import {
  type ImportedManualSource,
  MANUAL_CAPTION_LIMIT,
  MANUAL_GUIDANCE_LIMIT,
  MANUAL_TEXT_LIMIT,
  MANUAL_TITLE_LIMIT,
  type ManualSourceKind,
  type ManualSourcePreview,
  type PickedSource,
  countText,
  defaultScheduledTime,
  firstFrameDataUrl,
  kindIcon,
  kindLabel,
  manualPlatforms,
  manualPostId,
  manualSourceKinds,
  readyForCaption,
  readyToSave,
  scheduledAtUtc,
  sourceDialogOptions,
} from "./manualPost";
import { initialManualPostState, type ManualBusy, type ManualPostAction, manualPostReducer, type ManualPostState } from "./manualPostSteps";

export interface ManualPostViewProps {
  root: string;
  account: Pick<AccountDefinition, "slug" | "icon" | "displayName">;
  /** Called once after a successful save; the frame reloads the schedule and shows the calendar. */
  onAdded: () => Promise<void>;
}

export const MANUAL_FALLBACK = "処理に失敗しました。もう一度お試しください。";

export function ManualPostView({ root, account, onAdded }: ManualPostViewProps) {
  const [state, dispatch] = useReducer(manualPostReducer, undefined, () => initialManualPostState(defaultScheduledTime()));
  const { kind, source, text, guidance, platforms, scheduledAt, title, caption, busy } = state;
  // Held from the first click on, before any rendering: a second click (while the file dialog is
  // up, say) finds it set.
  const working = useRef(false);

  const canAsk = readyForCaption({ kind, text, source, platforms });
  const canSave = readyToSave({ kind, text, source, platforms, title, caption, scheduledAt });
  const idle = busy === "none";

  function chooseKind(next: ManualSourceKind) {
    if (working.current || !idle) return;
    dispatch({ type: "kindChosen", kind: next });
  }

  /**
   * Runs one action of the view, with the error cleared first and shown if it fails. The busy
   * state ends with the action, unless the action says it must stay (a save that succeeded).
   */
  async function exclusive(busyWith: ManualBusy | undefined, action: () => Promise<"done" | "stay">) {
    working.current = true;
    dispatch({ type: "started", busy: busyWith });
    let outcome: "done" | "stay" = "done";
    try {
      outcome = await action();
    } catch (failure) {
      dispatch({ type: "failed", message: errorMessageOf(failure, MANUAL_FALLBACK) });
    }
    if (outcome === "stay") return;
    working.current = false;
    dispatch({ type: "settled" });
  }

  function pickFile() {
    if (working.current || !idle || kind === "text") return;
    const pickedKind = kind;
    return exclusive(undefined, async () => {
      const path = await openDialog(sourceDialogOptions(pickedKind));
      if (typeof path !== "string") return "done";
      dispatch({ type: "previewing" });
      const preview = await previewManualPostSource<ManualSourcePreview>(path);
      if (preview?.kind !== pickedKind) throw new Error(`${kindLabel(pickedKind)}ファイルを選択してください。`);
      dispatch({ type: "previewed", source: { ...preview, frames: Array.isArray(preview.frames) ? preview.frames : [], path } });
      return "done";
    });
  }

  function askCaption() {
    if (working.current || !idle || !canAsk) return;
    return exclusive("caption", async () => {
      const trimmedGuidance = guidance.trim();
      const answer = await requestManualCaption({
        accountSlug: account.slug,
        sourceKind: kind,
        sourceName: kind === "text" ? "manual-text.txt" : source?.fileName || "source",
        sourceText: kind === "text" ? text.trim() : undefined,
        guidance: trimmedGuidance === "" ? undefined : trimmedGuidance,
        platforms: [...platforms],
        frames: kind === "text" ? [] : (source?.frames ?? []),
      });
      dispatch({ type: "captioned", title: typeof answer?.title === "string" ? answer.title : "", caption: typeof answer?.caption === "string" ? answer.caption : "" });
      return "done";
    });
  }

  function save() {
    if (working.current || !idle || !canSave) return;
    return exclusive("save", async () => {
      const when = scheduledAtUtc(scheduledAt);
      if (when === undefined) throw new Error("投稿予定日時を確認してください。");
      const postId = manualPostId(account.slug);
      const stored =
        kind === "text"
          ? await saveManualTextSource<ImportedManualSource>(root, account.slug, postId, text)
          : await importManualPostSource<ImportedManualSource>(root, account.slug, postId, source!.path);
      await addPostingCalendarDraft(root, {
        id: postId,
        account: account.slug,
        title: title.trim(),
        caption: caption.trim(),
        media: stored.relativePath,
        platforms: [...platforms],
        scheduledAt: when,
        notes: `マニュアルタブから追加 / ${kindLabel(kind)} / AIキャプション生成済み`,
      });
      await onAdded();
      // The frame replaces this view now; the busy state stays until it does.
      return "stay";
    });
  }

  return (
    <section className="manual-post" aria-label="マニュアル投稿">
      <ManualHero account={account} />
      <ManualSteps captioned={title !== ""} />

      <div className="manual-post__layout">
        <div className="manual-post__editor">
          <KindPicker kind={kind} onChoose={chooseKind} />
          {kind === "text" ? <TextSource text={text} dispatch={dispatch} /> : <FileSource state={state} onPick={() => void pickFile()} />}

          <label className="manual-post__field">
            <span>
              AIへの補足 <small>任意</small>
            </span>
            <textarea
              rows={3}
              maxLength={MANUAL_GUIDANCE_LIMIT}
              placeholder="例：初心者向けに、親しみやすく。キャンペーン情報は入れない。"
              value={guidance}
              onChange={(event) => dispatch({ type: "edited", field: "guidance", value: event.target.value })}
            />
          </label>

          <PublishSettings state={state} dispatch={dispatch} />

          {state.error !== undefined && (
            <p className="manual-post__error" role="alert">
              {state.error}
            </p>
          )}

          <button type="button" className="manual-post__ai-action" disabled={!idle || !canAsk} onClick={() => void askCaption()}>
            <span className="manual-post__ai-mark" aria-hidden="true">
              AI
            </span>
            {busy === "caption" ? "キャプションを考えています…" : title !== "" ? "キャプションを作り直す" : "AIにキャプションを作ってもらう"}
          </button>
        </div>

        <DraftPreview state={state} canSave={canSave} dispatch={dispatch} onSave={() => void save()} />
      </div>
    </section>
  );
}

function ManualHero({ account }: { account: ManualPostViewProps["account"] }) {
  return (
    <header className="manual-post__hero">
      <div>
        <div className="eyebrow manual-post__eyebrow">DIRECT TO CALENDAR</div>
        <h1>作った素材を、そのまま投稿予定へ。</h1>
        <p>教師動画やテンプレートは不要です。動画・写真・文章をAIが読み取り、キャプションを作成して投稿カレンダーへ追加します。</p>
      </div>
      <div className="manual-post__account">
        <span className="manual-post__account-icon" aria-hidden="true">
          {account.icon}
        </span>
        <span>
          <small>投稿先アカウント</small>
          <strong>
            <DataText text={account.displayName} />
          </strong>
        </span>
      </div>
    </header>
  );
}

/** The three stages the user walks through: the source, the AI caption, the calendar. */
function ManualSteps({ captioned }: { captioned: boolean }) {
  const steps = [
    { label: "素材", current: true },
    { label: "AIキャプション", current: captioned },
    { label: "カレンダー", current: false },
  ];
  return (
    <ol className="manual-post__steps" aria-label="作成ステップ">
      {steps.map((step, index) => (
        // Narrow windows show the number alone: the label stays the step's tooltip and its text
        // for assistive technology.
        <li key={step.label} className={step.current ? "is-current" : undefined} aria-current={step.current ? "step" : undefined} title={step.label}>
          <span className="manual-post__step-number">{index + 1}</span>
          <span className={`${wideOnlyTextClass} manual-post__step-label`}>{step.label}</span>
        </li>
      ))}
    </ol>
  );
}

function KindPicker({ kind, onChoose }: { kind: ManualSourceKind; onChoose: (kind: ManualSourceKind) => void }) {
  return (
    <fieldset className="manual-post__kind">
      <legend>投稿するもの</legend>
      {manualSourceKinds.map((entry) => (
        <button
          key={entry.kind}
          type="button"
          className={entry.kind === kind ? "is-selected" : undefined}
          aria-pressed={entry.kind === kind}
          onClick={() => onChoose(entry.kind)}
        >
          <span className="manual-post__kind-icon" aria-hidden="true">
            {entry.icon}
          </span>
          <strong>{entry.label}</strong>
          <small>{entry.detail}</small>
        </button>
      ))}
    </fieldset>
  );
}

function TextSource({ text, dispatch }: { text: string; dispatch: Dispatch<ManualPostAction> }) {
  return (
    <div className="manual-post__text-source">
      <label className="manual-post__field">
        <span>投稿の元になる文章</span>
        <textarea
          rows={9}
          maxLength={MANUAL_TEXT_LIMIT}
          placeholder="伝えたい内容を入力してください。箇条書きやメモのままでもAIが投稿文に整えます。"
          value={text}
          onChange={(event) => dispatch({ type: "textEdited", text: event.target.value })}
        />
      </label>
      <small className="manual-post__counter">
        {countText(text.length)} / {countText(MANUAL_TEXT_LIMIT)}文字
      </small>
    </div>
  );
}

function FileSource({ state, onPick }: { state: ManualPostState; onPick: () => void }) {
  const { kind, source, busy } = state;
  const kindEntry = manualSourceKinds.find((entry) => entry.kind === kind)!;
  return (
    <button type="button" className={`manual-post__dropzone${source ? " has-source" : ""}`} disabled={busy !== "none"} onClick={onPick}>
      {source ? (
        <>
          <SourceThumbnail source={source} kind={kind} />
          <span className="manual-post__source-text">
            <strong>{source.fileName}</strong>
            <span>{source.contentType} ・ AI確認用</span>
            <span>{source.frames.length}フレーム準備済み</span>
            <small className="manual-post__replace">{busy === "preview" ? "AI確認用プレビューを準備中…" : "クリックして差し替え"}</small>
          </span>
        </>
      ) : (
        <>
          <span className="manual-post__upload-icon" aria-hidden="true">
            ↥
          </span>
          <strong>{busy === "preview" ? "AI確認用プレビューを準備中…" : `${kindEntry.label}を選択`}</strong>
          <small>{kind === "video" ? "MP4 / MOV / WebM・最大2GB" : "JPEG / PNG / WebP・最大2GB"}</small>
        </>
      )}
    </button>
  );
}

/** Where and when the post goes: the platforms the source suits, and the scheduled time. */
function PublishSettings({ state, dispatch }: { state: ManualPostState; dispatch: Dispatch<ManualPostAction> }) {
  const { kind, platforms } = state;
  return (
    <div className="manual-post__settings">
      <fieldset className="manual-post__platforms">
        <legend>投稿先</legend>
        {manualPlatforms.map((entry) => {
          const disabled = entry.platform === "instagram" && kind === "text";
          const selected = platforms.includes(entry.platform);
          const classes = [selected ? "is-selected" : "", disabled ? "is-disabled" : ""].filter(Boolean).join(" ");
          return (
            <label key={entry.platform} className={classes || undefined} title={disabled ? "Instagramはテキスト単体投稿に対応していません" : undefined}>
              <input
                type="checkbox"
                checked={selected}
                disabled={disabled}
                onChange={(event) => dispatch({ type: "platformTicked", platform: entry.platform, ticked: event.target.checked })}
              />
              <span className="manual-post__platform-mark" aria-hidden="true">
                {entry.mark}
              </span>
              {entry.label}
            </label>
          );
        })}
        {kind === "text" && <p className="manual-post__platform-note">文章のみの投稿はFacebook・Threadsに対応しています。</p>}
      </fieldset>
      <label className="manual-post__field">
        <span>投稿予定日時</span>
        <input type="datetime-local" value={state.scheduledAt} onChange={(event) => dispatch({ type: "edited", field: "scheduledAt", value: event.target.value })} />
      </label>
    </div>
  );
}

/** The draft as it will go to the calendar, editable before it is added. */
function DraftPreview({ state, canSave, dispatch, onSave }: { state: ManualPostState; canSave: boolean; dispatch: Dispatch<ManualPostAction>; onSave: () => void }) {
  const { kind, text, source, title, caption, busy } = state;
  return (
    <div className="manual-post__result">
      <header>
        <div className="eyebrow manual-post__eyebrow">AI DRAFT</div>
        <h2>投稿プレビュー</h2>
        <p>公開前に自由に編集できます</p>
      </header>
      <div className="manual-post__result-source">
        {kind === "text" ? (
          <p className={text === "" ? "is-empty" : undefined}>{text === "" ? "入力した文章がここに表示されます。" : text}</p>
        ) : source ? (
          <SourceThumbnail source={source} kind={kind} />
        ) : (
          <span className="manual-post__result-icon" aria-hidden="true">
            {kindIcon(kind)}
          </span>
        )}
      </div>
      <label className="manual-post__field">
        <span>カレンダー表示名</span>
        <input
          maxLength={MANUAL_TITLE_LIMIT}
          placeholder="AI生成後に表示されます"
          value={title}
          onChange={(event) => dispatch({ type: "edited", field: "title", value: event.target.value })}
        />
      </label>
      <div className="manual-post__counted">
        <label className="manual-post__field">
          <span>キャプション</span>
          <textarea
            rows={12}
            maxLength={MANUAL_CAPTION_LIMIT}
            placeholder="素材を選び、AIキャプションを生成してください。"
            value={caption}
            onChange={(event) => dispatch({ type: "edited", field: "caption", value: event.target.value })}
          />
        </label>
        <small className="manual-post__counter">
          {countText(caption.length)} / {countText(MANUAL_CAPTION_LIMIT)}文字
        </small>
      </div>
      <button type="button" className="manual-post__calendar-action" disabled={busy !== "none" || !canSave} onClick={onSave}>
        {busy === "save" ? "投稿カレンダーへ追加中…" : "下書きとして投稿カレンダーに追加 →"}
      </button>
      <p className="manual-post__gate">自動公開はされません。カレンダーで「予約を確定」すると指定日時に投稿されます。</p>
    </div>
  );
}

/**
 * The picked file as the web view can show it. A file outside the directories opened to the
 * preview cannot load; the first still of the native preview stands in for it then.
 */
function SourceThumbnail({ source, kind }: { source: PickedSource; kind: ManualSourceKind }) {
  const [failedPath, setFailedPath] = useState<string | undefined>(undefined);
  const still = firstFrameDataUrl(source.frames);
  if (failedPath === source.path) {
    return still ? (
      <img className="manual-post__thumbnail" src={still} alt="選択した投稿素材" />
    ) : (
      <span className="manual-post__thumbnail manual-post__thumbnail--icon" aria-hidden="true">
        {kindIcon(kind)}
      </span>
    );
  }
  const failed = () => setFailedPath(source.path);
  return source.kind === "video" ? (
    <video
      key={source.path}
      className="manual-post__thumbnail"
      src={convertFileSrc(source.path)}
      muted
      controls
      preload="metadata"
      onError={failed}
      onClick={(event) => event.stopPropagation()}
    />
  ) : (
    <img key={source.path} className="manual-post__thumbnail" src={convertFileSrc(source.path)} alt="選択した投稿素材" onError={failed} />
  );
}
