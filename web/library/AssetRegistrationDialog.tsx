import "./AssetRegistrationDialog.css";
import "./assetDrawerParts.css";
import { type Dispatch, type RefObject, useEffect, useReducer, useRef, useState } from "react";
import { FILE_DROP_EVENT, openDialog } from "../shell/bridge";
import { preflightRegistration, previewManualPostSource, registerAsset } from "../shell/commands";
import { useModalLayer } from "../shell/modalLayer";
import { useAccount } from "../accounts/AccountContext";
import { DiscardQuestion, Field, LicenseOptions, RegistrationStep, SuccessView } from "./AssetFormParts";
import { assetTypeLabelOf } from "./assets";
import { useCloseGuard } from "./closeGuard";
import { useLibraryHealthReports } from "./healthReports";
import { registrationErrorMessage } from "./libraryErrors";
import { joinedList, membersOf, valueText } from "./metadataText";
import {
  blockingConflictOf,
  initialRegistrationForm,
  registrationDialogOptions,
  registrationInputOf,
  registrationProblemOf,
  type RegistrationForm,
  type RegistrationTextField,
} from "./registration";
import { initialRegistrationState, registrationReducer, type RegistrationAction, type RegistrationState } from "./registrationSteps";
import type { AssetMetadata, RegistrationInput, RegistrationMergeDiff, RegistrationPreflight, RegistrationResult } from "./types";
import type { AccountDefinition } from "../accounts/types";
import { useBusy } from "./useBusy";

export interface AssetRegistrationDialogProps {
  root: string;
  account: AccountDefinition;
  onClose: () => void;
  /** Refreshes the caller's list after a registration; a rejection is shown as a refresh warning. */
  onRegistered: (result: RegistrationResult) => void | Promise<void>;
  /**
   * Refreshes the caller's list after a registration that reported a failure, so that an asset
   * that was written nonetheless shows up before the action is offered again.
   */
  onRefresh?: () => void | Promise<void>;
}

const SINGLE_FILE_MESSAGE = "素材は1ファイルずつ登録してください。";
const DROP_UNAVAILABLE_MESSAGE = "ドラッグ&ドロップを開始できません。ファイル選択を使用してください。";

const diffRows: readonly [keyof RegistrationMergeDiff, string][] = [
  ["accountScopes", "利用範囲"],
  ["tags", "タグ"],
  ["recommendedUses", "推奨用途"],
  ["avoidUses", "避ける用途"],
  ["aliases", "別名"],
];

function hasDifference(diff: RegistrationMergeDiff | null | undefined): diff is RegistrationMergeDiff {
  return diff != null && diffRows.some(([key]) => (diff[key]?.length ?? 0) > 0);
}

function scopeText(scopes: readonly string[]): string {
  return scopes.length === 1 && scopes[0] === "all" ? "全アカウント共通" : joinedList(scopes);
}

const orUnset = (value: string | undefined) => (value === undefined || value === "" ? "未設定" : value);

export function AssetRegistrationDialog({ root, account, onClose, onRegistered, onRefresh }: AssetRegistrationDialogProps) {
  const { pendingAccount, confirmAccountSwitch, cancelAccountSwitch, isDirty, setIsDirty } = useAccount();
  const [state, dispatch] = useReducer(registrationReducer, account, (first) => initialRegistrationState(initialRegistrationForm(first)));
  const { step, form, preflight, keptInput, reviewStale, mergeConfirmed, error } = state;
  const { busy, busyRef, setBusy } = useBusy();
  const health = useLibraryHealthReports();

  const layer = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);

  const close = () => {
    if (busyRef.current) return;
    setIsDirty(false);
    onClose();
  };
  // Typed input is not thrown away by a stray close: the dialog asks first.
  const guard = useCloseGuard({ isBusy: () => busyRef.current, unsaved: isDirty, onClose: close });
  useModalLayer({ layer, dialog, initialFocus: closeButton, onEscape: guard.onEscape });
  useEffect(() => () => setIsDirty(false), [setIsDirty]);

  const pickFile = useRegistrationFile({ account, step, busyRef, dispatch, setIsDirty });

  const edit = (field: RegistrationTextField | "scope", value: string) => {
    if (busyRef.current) return;
    dispatch({ type: "edited", field, value });
    setIsDirty(true);
  };

  const runPreflight = async () => {
    if (busyRef.current) return;
    const problem = registrationProblemOf(form, account);
    if (problem !== undefined) {
      dispatch({ type: "failed", message: problem });
      return;
    }
    setBusy(true);
    dispatch({ type: "started" });
    const input = registrationInputOf(form, account);
    try {
      dispatch({ type: "reviewed", input, preflight: await preflightRegistration<RegistrationPreflight>(root, input) });
    } catch (failure) {
      health.failed(failure);
      dispatch({ type: "failed", message: registrationErrorMessage(failure) });
    } finally {
      setBusy(false);
    }
  };

  // After a reported failure the registration may still have been written: the caller's list is
  // refreshed and the kept input checked again, so the review shows the library as it is now (a
  // written asset comes back as the duplicate) before the action is offered again.
  const recheck = async (input: RegistrationInput) => {
    const [, fresh] = await Promise.allSettled([Promise.resolve().then(() => onRefresh?.()), preflightRegistration<RegistrationPreflight>(root, input)]);
    if (fresh.status === "rejected") health.failed(fresh.reason);
    dispatch(fresh.status === "fulfilled" ? { type: "rechecked", preflight: fresh.value } : { type: "recheckFailed" });
  };

  const blocking = preflight ? blockingConflictOf(preflight) : undefined;
  const duplicate = preflight?.duplicate ?? null;
  const canRegister =
    step === "review" && preflight !== undefined && keptInput !== undefined && !reviewStale && blocking === undefined && (duplicate === null || mergeConfirmed);

  const register = async () => {
    if (busyRef.current || !canRegister || preflight === undefined || keptInput === undefined) return;
    setBusy(true);
    dispatch({ type: "started" });
    let result: RegistrationResult;
    try {
      result = await registerAsset<RegistrationResult>(root, keptInput, preflight.checksum.value, preflight.catalogVersion, duplicate !== null);
    } catch (failure) {
      health.failed(failure);
      dispatch({ type: "failed", message: registrationErrorMessage(failure) });
      await recheck(keptInput);
      setBusy(false);
      return;
    }
    setIsDirty(false);
    health.changeStood(result.assetCount);
    let refreshWarning: string | undefined;
    try {
      await onRegistered(result);
    } catch (failure) {
      refreshWarning = `素材は登録されましたが、ライブラリの再読み込みに失敗しました: ${registrationErrorMessage(failure)}`;
    }
    dispatch({ type: "registered", result, refreshWarning });
    setBusy(false);
  };

  const discardAndSwitch = () => {
    setIsDirty(false);
    confirmAccountSwitch();
    onClose();
  };

  return (
    <div className="registration-layer" ref={layer}>
      <button type="button" className="registration-layer__scrim" tabIndex={-1} aria-hidden="true" disabled={busy} onClick={guard.requestClose} />
      <section className="asset-registration" role="dialog" aria-modal="true" aria-labelledby="asset-registration-title" ref={dialog}>
        <RegistrationHeader slug={account.slug} busy={busy} closeButton={closeButton} onClose={guard.requestClose} />

        {step === "edit" && (
          <RegistrationFormView form={form} account={account} busy={busy} onPick={() => void pickFile()} onEdit={edit} onSubmit={() => void runPreflight()} />
        )}
        {step === "review" && preflight && (
          <RegistrationReview
            preflight={preflight}
            sourcePath={keptInput?.sourcePath}
            blocking={blocking}
            mergeConfirmed={mergeConfirmed}
            busy={busy}
            onMergeConfirmed={(confirmed) => dispatch({ type: "mergeConfirmed", confirmed })}
          />
        )}
        {step === "success" && <RegistrationDone state={state} />}

        {error !== undefined && <RegistrationError message={error} />}

        <DiscardQuestion
          title="入力中の内容を破棄しますか？"
          lost="この登録内容"
          keepLabel="入力を続ける"
          busy={busy}
          closing={guard.asking ? { onKeep: guard.keepEditing, onDiscard: guard.discard } : undefined}
          pendingAccount={pendingAccount}
          onKeepAccount={cancelAccountSwitch}
          onSwitch={discardAndSwitch}
        />

        <footer className="asset-registration__footer">
          {step === "edit" && <StepButton busy={busy} label={busy ? "確認中…" : "登録内容を事前確認"} onClick={() => void runPreflight()} />}
          {step === "review" && (
            <ReviewActions
              busy={busy}
              offered={blocking === undefined && !reviewStale}
              canRegister={canRegister}
              merging={duplicate !== null}
              onBack={() => dispatch({ type: "backToEdit" })}
              onRegister={() => void register()}
            />
          )}
          {step === "success" && <StepButton busy={busy} label="閉じる" onClick={close} />}
        </footer>
      </section>
    </div>
  );
}

/**
 * The form step's file: chosen in the system's dialog or dropped on the window, one file at a time,
 * never while a command runs or after the form step.
 */
function useRegistrationFile({ account, step, busyRef, dispatch, setIsDirty }: FileChoice) {
  const chooseFile = (path: string) => {
    if (busyRef.current) return;
    dispatch({ type: "fileChosen", path, account });
    setIsDirty(true);
  };
  useFileDrop(
    (paths) => {
      if (busyRef.current || step !== "edit") return;
      if (paths.length !== 1) dispatch({ type: "failed", message: SINGLE_FILE_MESSAGE });
      else chooseFile(paths[0]!);
    },
    () => dispatch({ type: "failed", message: DROP_UNAVAILABLE_MESSAGE }),
  );

  const pickFile = async () => {
    if (busyRef.current) return;
    try {
      const chosen = await openDialog(registrationDialogOptions);
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (typeof path === "string" && path !== "") chooseFile(path);
    } catch (failure) {
      dispatch({ type: "failed", message: registrationErrorMessage(failure) });
    }
  };
  return pickFile;
}

interface FileChoice {
  account: AccountDefinition;
  step: RegistrationState["step"];
  busyRef: RefObject<boolean>;
  dispatch: Dispatch<RegistrationAction>;
  setIsDirty: (dirty: boolean) => void;
}

/**
 * Listens to the shell's file drops for the dialog's lifetime; the listener reads the latest
 * handler without being installed again. A window that refuses the listener is told once.
 */
function useFileDrop(onDrop: (paths: readonly string[]) => void, onUnavailable: () => void) {
  const latest = useRef(onDrop);
  latest.current = onDrop;
  const unavailable = useRef(onUnavailable);
  unavailable.current = onUnavailable;
  useEffect(() => {
    const listener = (event: Event) => {
      const paths = (event as CustomEvent<{ paths?: unknown }>).detail?.paths;
      if (Array.isArray(paths)) latest.current(paths.filter((path): path is string => typeof path === "string"));
    };
    try {
      window.addEventListener(FILE_DROP_EVENT, listener);
    } catch {
      unavailable.current();
      return;
    }
    return () => window.removeEventListener(FILE_DROP_EVENT, listener);
  }, []);
}

function RegistrationHeader(props: { slug: string; busy: boolean; closeButton: RefObject<HTMLButtonElement | null>; onClose: () => void }) {
  return (
    <header className="asset-registration__header">
      <div>
        <div className="eyebrow">REGISTER ASSET / {props.slug}</div>
        <h2 id="asset-registration-title">新規素材を登録</h2>
      </div>
      <button type="button" className="registration-close" ref={props.closeButton} aria-label="登録画面を閉じる" disabled={props.busy} onClick={props.onClose}>
        ×
      </button>
    </header>
  );
}

function RegistrationError({ message }: { message: string }) {
  return (
    <div className="registration-error" role="alert">
      <strong>登録を続けられません</strong>
      <p>{message}</p>
    </div>
  );
}

/** The one primary action of the form step (the preflight) and of the done step (closing). */
function StepButton(props: { busy: boolean; label: string; onClick: () => void }) {
  return (
    <button type="button" className="primary-action" disabled={props.busy} onClick={props.onClick}>
      {props.label}
    </button>
  );
}

/** The review step's actions: back to the form, and the registration when the review allows it. */
function ReviewActions(props: { busy: boolean; offered: boolean; canRegister: boolean; merging: boolean; onBack: () => void; onRegister: () => void }) {
  return (
    <>
      <button type="button" className="secondary-action" onClick={props.onBack}>
        入力へ戻る
      </button>
      {props.offered && (
        <button type="button" className="primary-action" disabled={props.busy || !props.canRegister} onClick={props.onRegister}>
          {props.busy ? "保存中…" : props.merging ? "既存素材へ統合" : "この内容で登録"}
        </button>
      )}
    </>
  );
}

/** The done step: what was registered, and a warning when the caller's list did not refresh. */
function RegistrationDone({ state }: { state: RegistrationState }) {
  const { registered, preflight, refreshWarning } = state;
  if (registered === undefined) return null;
  return (
    <SuccessView title="素材を登録しました">
      <p>
        {registered.deduplicated
          ? "既存素材へ確認済みの差分だけを統合しました。"
          : `${preflight?.proposedPath ?? registered.metadata.path} を共有ライブラリへ追加しました。`}
      </p>
      {refreshWarning !== undefined && (
        <p className="registration-success__warning" role="alert">
          {refreshWarning}
        </p>
      )}
    </SuccessView>
  );
}

interface FormViewProps {
  form: RegistrationForm;
  account: AccountDefinition;
  busy: boolean;
  onPick: () => void;
  onEdit: (field: RegistrationTextField | "scope", value: string) => void;
  onSubmit: () => void;
}

function RegistrationFormView({ form, account, busy, onPick, onEdit, onSubmit }: FormViewProps) {
  const text = (field: RegistrationTextField, placeholder?: string) => (
    <input type="text" value={form[field]} placeholder={placeholder} onChange={(event) => onEdit(field, event.target.value)} />
  );
  const area = (field: RegistrationTextField, rows = 2, placeholder?: string) => (
    <textarea rows={rows} value={form[field]} placeholder={placeholder} onChange={(event) => onEdit(field, event.target.value)} />
  );
  return (
    <form
      className="registration-form"
      onSubmit={(event) => {
        event.preventDefault();
        onSubmit();
      }}
    >
      <fieldset disabled={busy}>
        <RegistrationStep number="01" title="素材ファイル">
          <button type="button" className="drop-target" aria-label="素材ファイルを選択" onClick={onPick}>
            <strong>{form.sourcePath !== "" ? form.filename : "ファイルを選択、またはここへドロップ"}</strong>
            <span>{form.sourcePath !== "" ? form.sourcePath : "画像 / 音声 / 動画 / フォント / エフェクトJSON"}</span>
          </button>
          <div className="registration-grid registration-grid--two">
            <Field label="素材タイプ">
              <select value={form.type} onChange={(event) => onEdit("type", event.target.value)}>
                {account.enabledAssetTypes.map((type) => (
                  <option key={type} value={type}>
                    {assetTypeLabelOf(type)}
                  </option>
                ))}
              </select>
            </Field>
            <Field label="安全なファイル名">{text("filename", "legal-background.png")}</Field>
          </div>
        </RegistrationStep>

        <RegistrationStep number="02" title="利用範囲と説明">
          <div className="scope-options" role="radiogroup" aria-label="利用範囲">
            <label className="scope-option">
              <input
                type="radio"
                name="registration-scope"
                checked={form.scope === "account"}
                aria-label={`${account.displayName}の独自素材`}
                onChange={() => onEdit("scope", "account")}
              />
              <span>
                <strong>独自素材</strong>
                <small>{account.displayName}だけで利用</small>
              </span>
            </label>
            <label className="scope-option">
              <input type="radio" name="registration-scope" checked={form.scope === "all"} aria-label="全アカウントの共通素材" onChange={() => onEdit("scope", "all")} />
              <span>
                <strong>共通素材</strong>
                <small>すべてのアカウントで利用</small>
              </span>
            </label>
          </div>
          <div className="registration-grid">
            <Field label="日本語ラベル">{text("label")}</Field>
            <Field label="日本語の説明">{area("description", 3)}</Field>
          </div>
          <div className="registration-grid registration-grid--two">
            <Field label="タグ">{area("tags", 2, "背景, 法律")}</Field>
            <Field label="推奨用途">{area("recommendedUses")}</Field>
            <Field label="避ける用途">{area("avoidUses")}</Field>
            <Field label="別名">{area("aliases")}</Field>
          </div>
        </RegistrationStep>

        <RegistrationStep number="03" title="出自と権利">
          <div className="registration-grid registration-grid--three">
            <Field label="出所種別">{text("sourceType")}</Field>
            <Field label="出所名">{text("source")}</Field>
            <Field label="権利状態">
              <select value={form.licenseStatus} onChange={(event) => onEdit("licenseStatus", event.target.value)}>
                <LicenseOptions />
              </select>
            </Field>
            <Field label="作者">{text("creator")}</Field>
            <Field label="ライセンス">{text("license")}</Field>
            <Field label="参照URL">{text("landingUrl")}</Field>
            <Field label="作成元アカウント">{text("originAccount")}</Field>
            <Field label="エピソードID">{text("episodeIds")}</Field>
          </div>
        </RegistrationStep>
      </fieldset>
    </form>
  );
}

interface ReviewProps {
  preflight: RegistrationPreflight;
  sourcePath: string | undefined;
  blocking: AssetMetadata | undefined;
  mergeConfirmed: boolean;
  busy: boolean;
  onMergeConfirmed: (confirmed: boolean) => void;
}

interface SourceStill {
  frames: { mimeType: string; dataBase64: string }[];
}

/** Photos and clips whose picture the review shows. */
const picturedExtensions = /\.(png|jpe?g|mp4|webm)$/i;

/**
 * The picture of the file about to be registered. It lies anywhere on the machine, outside what the
 * web view may load, so it comes as a small still made natively (the same still a manual post
 * source gets); a file that gives none simply shows no picture.
 */
function SourcePicture({ sourcePath, label }: { sourcePath: string | undefined; label: string }) {
  const [picture, setPicture] = useState<string>();
  useEffect(() => {
    setPicture(undefined);
    if (sourcePath === undefined || !picturedExtensions.test(sourcePath)) return;
    let current = true;
    previewManualPostSource<SourceStill | null>(sourcePath).then(
      (still) => {
        const frame = Array.isArray(still?.frames) ? still.frames[0] : undefined;
        if (current && frame !== undefined) setPicture(`data:${frame.mimeType};base64,${frame.dataBase64}`);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [sourcePath]);
  if (picture === undefined) return null;
  return (
    <figure className="registration-review__picture">
      <img src={picture} alt={`${label}のプレビュー`} />
    </figure>
  );
}

function RegistrationReview({ preflight, sourcePath, blocking, mergeConfirmed, busy, onMergeConfirmed }: ReviewProps) {
  const metadata = preflight.proposedMetadata;
  const { provenance, origin } = metadata;
  const { duplicate, mergeDiff } = preflight;
  const rows: [string, string][] = [
    ["日本語ラベル", metadata.label],
    ["説明", metadata.description],
    ["素材タイプ", assetTypeLabelOf(metadata.type)],
    ["利用範囲", scopeText(metadata.accountScopes)],
    ["タグ", joinedList(metadata.tags)],
    ["推奨用途", joinedList(metadata.recommendedUses)],
    ["避ける用途", joinedList(metadata.avoidUses)],
    ["別名", joinedList(metadata.aliases)],
    ["出所種別", provenance.sourceType],
    ["出所名", provenance.source],
    ["権利状態", provenance.licenseStatus],
    ["作者", orUnset(provenance.creator)],
    ["ライセンス", orUnset(provenance.license)],
    ["参照URL", orUnset(provenance.landingUrl)],
    ["作成元アカウント", origin.account],
    ["エピソードID", joinedList(origin.episodeIds)],
  ];
  return (
    <div className="registration-review">
      <RegistrationStep number="04" title="事前確認">
        <SourcePicture sourcePath={sourcePath} label={metadata.label} />
        <dl className="registration-review__identity">
          <div>
            <dt>生成予定ID</dt>
            <dd>{preflight.proposedId}</dd>
          </div>
          <div>
            <dt>生成予定パス</dt>
            <dd>{preflight.proposedPath}</dd>
          </div>
          <div>
            <dt>SHA-256</dt>
            <dd>{preflight.checksum.value}</dd>
          </div>
        </dl>
        <dl className="registration-review__metadata">
          {rows.map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
        <dl className="technical-list" aria-label="技術情報">
          {membersOf(preflight.technical).map(([key, value]) => (
            <div key={key}>
              <dt>{key}</dt>
              <dd>{valueText(value)}</dd>
            </div>
          ))}
        </dl>
      </RegistrationStep>

      {blocking !== undefined && (
        <div className="registration-conflict" role="alert">
          <strong>IDまたは公開パスが競合しています</strong>
          <p>既存素材「{blocking.id}」と競合しています。入力へ戻り、安全なファイル名を変更してください。</p>
        </div>
      )}
      {/* Identical content is told even beside a conflict: the user then knows the file is already in the library. */}
      {duplicate !== null && hasDifference(mergeDiff) && (
        <div className="registration-duplicate">
          <div className="eyebrow">DUPLICATE FOUND</div>
          <strong>既存素材「{duplicate.id}」へ差分を統合</strong>
          <p>新しいバイナリは作成しません。次の追加差分だけを既存JSONへ反映します。</p>
          <dl className="registration-diff">
            {diffRows.map(([key, label]) => (
              <div key={key}>
                <dt>{label}</dt>
                <dd>{joinedList(mergeDiff[key] ?? [], "変更なし")}</dd>
              </div>
            ))}
          </dl>
          <label className="merge-confirmation">
            <input type="checkbox" checked={mergeConfirmed} disabled={busy || blocking !== undefined} onChange={(event) => onMergeConfirmed(event.target.checked)} />
            差分を既存素材へ統合することを確認しました
          </label>
        </div>
      )}
      {duplicate !== null && !hasDifference(mergeDiff) && (
        // Identical content with nothing to add: there is nothing to merge, and the merge stays shut.
        <div className="registration-duplicate">
          <div className="eyebrow">DUPLICATE FOUND</div>
          <strong>既存素材「{duplicate.id}」と同じ内容です</strong>
          <p>追加する差分はありません。登録済みの素材をそのまま利用してください。</p>
        </div>
      )}
      {blocking === undefined && duplicate === null && (
        <div className="registration-ready">
          <strong>新規素材として登録できます</strong>
          <p>保存後にライブラリ全体を再検証します。</p>
        </div>
      )}
    </div>
  );
}
