import "./AssetMetadataEditor.css";
import { type Dispatch, useEffect, useMemo, useReducer, useRef } from "react";
import { updateAsset } from "../shell/commands";
import { useAccount } from "../accounts/AccountContext";
import { DiscardQuestion, Field, LicenseOptions, RegistrationStep, SuccessView } from "./AssetFormParts";
import { assetTypeLabelOf } from "./assets";
import { useLibraryHealthReports } from "./healthReports";
import { errorCodeOf, libraryErrorMessage, METADATA_VERSION_CONFLICT } from "./libraryErrors";
import {
  editorFormOf,
  editorPatchOf,
  type EditorForm,
  type EditorTextField,
  isCommonScope,
  limitedScopesOf,
  patchLabels,
  reviewValueText,
  scopeAccountsOf,
  type ScopeAccounts,
  scopeImpactOf,
  type ScopeImpact,
  toggledScopes,
  COMMON_SCOPE,
} from "./metadataEdit";
import { type EditorAction, editorReducer, type EditorState, initialEditorState, NO_IMPACT } from "./metadataEditorSteps";
import type { AssetMetadataPatch, AssetRecord, UpdateAssetResult } from "./types";
import type { AccountDefinition } from "../accounts/types";
import { useBusy } from "./useBusy";

export interface AssetMetadataEditorProps {
  root: string;
  asset: AssetRecord;
  accounts: AccountDefinition[];
  onCancel: () => void;
  onSaved: (result: UpdateAssetResult) => void | Promise<void>;
  /** Replaces the record through the caller (and closes the inspector). */
  onReload: () => void | Promise<void>;
  /**
   * Refreshes the caller's list after a save that reported a failure other than a conflict, so an
   * update that was written nonetheless shows up before the save is offered again.
   */
  onRefresh?: () => void | Promise<void>;
  /**
   * Told whether closing the inspector now would throw typed input away: changes not saved, and no
   * save under way (a save's input is on its way to disk).
   */
  onUnsavedInput?: (unsaved: boolean) => void;
  /** The inspector's question before such a close, shown in the editor's dock while it asks. */
  closeQuestion?: { onKeep: () => void; onDiscard: () => void };
}

const CONFLICT_MESSAGE = "この素材は別の画面または処理で更新されました。古い内容では上書きせず、最新状態を再読み込みしてください。";
const SAVED_NOT_RELOADED = "メタデータは保存されましたが、ライブラリの再読み込みに失敗しました: ";
const RELOAD_FAILED = "最新状態の再読み込みに失敗しました: ";

const confirmations: readonly { impact: keyof ScopeImpact; title: string; text: string; checkbox: string }[] = [
  {
    impact: "global",
    title: "全アカウントに影響します",
    text: "共通素材の変更は、現在および今後このライブラリを利用するすべてのアカウントへ反映されます。",
    checkbox: "全アカウントへの影響を確認しました",
  },
  {
    impact: "widening",
    title: "公開範囲が広がります",
    text: "これまで利用できなかったアカウントからも、この素材を利用できるようになります。",
    checkbox: "公開範囲が広がることを確認しました",
  },
  {
    impact: "narrowing",
    title: "利用できなくなるアカウントがあります",
    text: "既存の投稿・ブループリントで参照していないか確認してください。",
    checkbox: "利用できなくなるアカウントがあることを確認しました",
  },
];

export function AssetMetadataEditor({ root, asset, accounts, onCancel, onSaved, onReload, onRefresh, onUnsavedInput, closeQuestion }: AssetMetadataEditorProps) {
  const { account, pendingAccount, confirmAccountSwitch, cancelAccountSwitch, setIsDirty } = useAccount();
  const [state, dispatch] = useReducer(editorReducer, asset, (record) => initialEditorState(editorFormOf(record)));
  const { step, form, patch, confirmed } = state;
  const { busy, busyRef, setBusy } = useBusy();
  const health = useLibraryHealthReports();
  // Each step starts at the top of the drawer that holds the editor and scrolls: the review of a
  // long form would otherwise open scrolled away.
  const top = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const drawer = top.current?.parentElement;
    if (drawer) drawer.scrollTop = 0;
  }, [step]);

  const scopeAccounts = useMemo(() => scopeAccountsOf(accounts, asset.type), [accounts, asset.type]);
  const changed = useMemo(() => Object.keys(editorPatchOf(form, asset)).length > 0, [form, asset]);
  useEffect(() => setIsDirty(changed && step !== "success"), [changed, step, setIsDirty]);
  useEffect(() => () => setIsDirty(false), [setIsDirty]);
  const unsaved = changed && step !== "success" && !busy;
  useEffect(() => onUnsavedInput?.(unsaved), [unsaved, onUnsavedInput]);
  useEffect(() => () => onUnsavedInput?.(false), [onUnsavedInput]);

  const change = (action: EditorAction) => {
    if (!busyRef.current) dispatch(action);
  };
  const review = () => change({ type: "reviewRequested", record: asset });

  const impact = patch?.accountScopes ? scopeImpactOf(asset.accountScopes, patch.accountScopes) : NO_IMPACT;
  const shownConfirmations = confirmations.filter((item) => impact[item.impact]);
  const allConfirmed = shownConfirmations.every((item) => confirmed[item.impact]);

  const save = async () => {
    const version = asset.metadataVersion;
    if (busyRef.current || patch === undefined || version === null || !allConfirmed) return;
    setBusy(true);
    dispatch({ type: "saveStarted" });
    let result: UpdateAssetResult;
    try {
      result = await updateAsset<UpdateAssetResult>(root, asset.id, version, patch);
    } catch (failure) {
      if (errorCodeOf(failure) === METADATA_VERSION_CONFLICT) {
        dispatch({ type: "conflicted", message: CONFLICT_MESSAGE });
      } else {
        health.failed(failure);
        dispatch({ type: "saveFailed", message: libraryErrorMessage(failure) });
        // A save reported as failed may have been written: the list is brought up to date before
        // the save is offered again (a second save of a written change then meets the conflict).
        await Promise.allSettled([Promise.resolve().then(() => onRefresh?.())]);
      }
      setBusy(false);
      return;
    }
    setIsDirty(false);
    health.changeStood(result.assetCount);
    dispatch({ type: "saved" });
    try {
      await onSaved(result);
    } catch (failure) {
      dispatch({ type: "reloadFailed", message: SAVED_NOT_RELOADED + libraryErrorMessage(failure) });
    }
    setBusy(false);
  };

  const reload = async (afterSave: boolean) => {
    if (busyRef.current) return;
    setBusy(true);
    dispatch({ type: "reloadStarted" });
    try {
      await onReload();
    } catch (failure) {
      dispatch({ type: "reloadFailed", message: (afterSave ? SAVED_NOT_RELOADED : RELOAD_FAILED) + libraryErrorMessage(failure) });
    } finally {
      setBusy(false);
    }
  };

  const discardAndSwitch = () => {
    setIsDirty(false);
    confirmAccountSwitch();
    onCancel();
  };

  if (asset.metadataVersion === null) return <EditorUnavailable reloadError={state.reloadError} busy={busy} onReload={() => void reload(false)} />;

  return (
    <div className="asset-editor" ref={top}>
      {step === "edit" && (
        <EditStep form={form} asset={asset} scopeAccounts={scopeAccounts} accountSlug={account?.slug} busy={busy} onChange={change} onSubmit={review} />
      )}
      {step === "review" && patch && (
        <ReviewStep
          asset={asset}
          patch={patch}
          shown={shownConfirmations}
          confirmed={confirmed}
          busy={busy}
          onConfirm={(item, checked) => dispatch({ type: "impactConfirmed", impact: item, confirmed: checked })}
        />
      )}
      {step === "success" && <SavedStep reloadError={state.reloadError} busy={busy} onRetry={() => void reload(true)} />}
      {state.error !== undefined && <SaveError state={state} busy={busy} onReload={() => void reload(false)} />}

      {/* The drawer itself scrolls here: the question rides on the footer, which stays in view. */}
      <div className="asset-editor__dock">
        <DiscardQuestion
          title="編集中の内容を破棄しますか？"
          lost="この編集内容"
          keepLabel="編集を続ける"
          busy={busy}
          closing={closeQuestion}
          pendingAccount={pendingAccount}
          onKeepAccount={cancelAccountSwitch}
          onSwitch={discardAndSwitch}
        />
        <footer className="asset-editor__footer">
          {step === "edit" && <ActionPair busy={busy} back="編集をやめる" onBack={onCancel} next="変更差分を確認" onNext={review} />}
          {step === "review" && (
            <ActionPair
              busy={busy}
              back="入力へ戻る"
              onBack={() => dispatch({ type: "backToEdit" })}
              next={busy ? "保存中…" : "この変更を保存"}
              nextDisabled={!allConfirmed}
              onNext={() => void save()}
            />
          )}
          {step === "success" && (
            <button type="button" className="primary-action" disabled={busy} onClick={onCancel}>
              詳細へ戻る
            </button>
          )}
        </footer>
      </div>
    </div>
  );
}

type Confirmation = (typeof confirmations)[number];

/** A step's footer: the way back and the way on. */
function ActionPair(props: { busy: boolean; back: string; onBack: () => void; next: string; nextDisabled?: boolean; onNext: () => void }) {
  return (
    <>
      <button type="button" className="secondary-action" disabled={props.busy} onClick={props.onBack}>
        {props.back}
      </button>
      <button type="button" className="primary-action" disabled={props.busy || props.nextDisabled === true} onClick={props.onNext}>
        {props.next}
      </button>
    </>
  );
}

/** A record without a metadata version cannot be saved safely: only a reload is offered. */
function EditorUnavailable(props: { reloadError: string | undefined; busy: boolean; onReload: () => void }) {
  return (
    <div className="asset-editor">
      <div className="editor-unavailable" role="alert">
        <strong>この素材は編集できません</strong>
        <p>メタデータのバージョンを取得できません。ライブラリを再読み込みしてください。</p>
        {props.reloadError !== undefined && <p>{props.reloadError}</p>}
        <button type="button" className="secondary-action" disabled={props.busy} onClick={props.onReload}>
          最新状態を再読み込み
        </button>
      </div>
    </div>
  );
}

interface EditStepProps {
  form: EditorForm;
  asset: AssetRecord;
  scopeAccounts: ScopeAccounts;
  accountSlug: string | undefined;
  busy: boolean;
  onChange: Dispatch<EditorAction>;
  onSubmit: () => void;
}

function EditStep({ form, asset, scopeAccounts, accountSlug, busy, onChange, onSubmit }: EditStepProps) {
  const edit = (field: EditorTextField, value: string) => onChange({ type: "edited", field, value });
  const setScopes = (scopes: string[]) => onChange({ type: "scopesSet", scopes });
  return (
    <form
      className="editor-form"
      onSubmit={(event) => {
        event.preventDefault();
        onSubmit();
      }}
    >
      <fieldset disabled={busy}>
        <dl className="editor-readonly" aria-label="読み取り専用の素材情報">
          <div>
            <dt>ASSET ID</dt>
            <dd>{asset.id}</dd>
          </div>
          <div>
            <dt>TYPE</dt>
            <dd>{assetTypeLabelOf(asset.type)}</dd>
          </div>
          <div>
            <dt>PUBLIC PATH</dt>
            <dd>{asset.path}</dd>
          </div>
          <div>
            <dt>CHECKSUM</dt>
            <dd>{asset.checksum.value}</dd>
          </div>
        </dl>

        <RegistrationStep number="01" title="利用範囲と説明">
          <ScopeFields scopes={form.accountScopes} scopeAccounts={scopeAccounts} accountSlug={accountSlug} onScopes={setScopes} />
          <div className="registration-grid">
            <Field label="日本語ラベル">
              <input type="text" value={form.label} onChange={(event) => edit("label", event.target.value)} />
            </Field>
            <Field label="日本語の説明">
              <textarea rows={3} value={form.description} onChange={(event) => edit("description", event.target.value)} />
            </Field>
          </div>
          <div className="registration-grid registration-grid--two">
            {(
              [
                ["tags", "タグ"],
                ["recommendedUses", "推奨用途"],
                ["avoidUses", "避ける用途"],
                ["aliases", "別名"],
              ] as const
            ).map(([field, label]) => (
              <Field key={field} label={label}>
                <textarea rows={2} value={form[field]} onChange={(event) => edit(field, event.target.value)} />
              </Field>
            ))}
          </div>
        </RegistrationStep>

        <ProvenanceFields form={form} onEdit={edit} />
      </fieldset>
    </form>
  );
}

function ScopeFields(props: { scopes: string[]; scopeAccounts: ScopeAccounts; accountSlug: string | undefined; onScopes: (scopes: string[]) => void }) {
  const { scopes, scopeAccounts, onScopes } = props;
  const common = isCommonScope(scopes);
  return (
    <>
      <div className="scope-options" role="radiogroup" aria-label="利用範囲">
        <label className={scopeAccounts.commonAllowed ? "scope-option" : "scope-option scope-option--disabled"}>
          <input
            type="radio"
            name="editor-scope"
            checked={common}
            disabled={!scopeAccounts.commonAllowed}
            aria-label="全アカウントで利用"
            onChange={() => scopeAccounts.commonAllowed && onScopes([COMMON_SCOPE])}
          />
          <span>
            <strong>共通素材</strong>
            <small>すべてのアカウントで利用</small>
          </span>
        </label>
        <label className="scope-option">
          <input
            type="radio"
            name="editor-scope"
            checked={!common}
            aria-label="限定アカウントで利用"
            onChange={() => onScopes(limitedScopesOf(scopeAccounts, props.accountSlug))}
          />
          <span>
            <strong>限定素材</strong>
            <small>選択したアカウントだけで利用</small>
          </span>
        </label>
      </div>
      {!scopes.includes(COMMON_SCOPE) && (
        <fieldset className="editor-account-scopes">
          <legend>利用できるアカウント</legend>
          {scopeAccounts.active.map((item) => {
            const eligible = scopeAccounts.eligible.has(item.slug);
            return (
              <label key={item.slug} className={eligible ? "scope-option editor-account" : "scope-option editor-account editor-account--disabled"}>
                <input
                  type="checkbox"
                  checked={scopes.includes(item.slug)}
                  disabled={!eligible}
                  aria-label={`${item.displayName}を利用範囲に含める`}
                  onChange={() => onScopes(toggledScopes(scopes, item.slug))}
                />
                <span>
                  <strong>{item.displayName}</strong>
                  <small>{eligible ? item.slug : "この素材タイプは利用不可"}</small>
                </span>
              </label>
            );
          })}
        </fieldset>
      )}
    </>
  );
}

function ProvenanceFields({ form, onEdit }: { form: EditorForm; onEdit: (field: EditorTextField, value: string) => void }) {
  const textField = ([field, label]: readonly [EditorTextField, string]) => (
    <Field key={field} label={label}>
      <input type="text" value={form[field]} onChange={(event) => onEdit(field, event.target.value)} />
    </Field>
  );
  return (
    <RegistrationStep number="02" title="出自と権利">
      <p className="editor-field-note">利用範囲（accountScopes）とタグ・作成元は別の情報です。</p>
      <div className="registration-grid registration-grid--three">
        {(
          [
            ["sourceType", "出所種別"],
            ["source", "出所名"],
          ] as const
        ).map(textField)}
        <Field label="権利状態">
          <select value={form.licenseStatus} onChange={(event) => onEdit("licenseStatus", event.target.value)}>
            <LicenseOptions />
          </select>
        </Field>
        {(
          [
            ["creator", "作者"],
            ["license", "ライセンス"],
            ["landingUrl", "参照URL"],
            ["originAccount", "作成元アカウント"],
            ["episodeIds", "エピソードID"],
          ] as const
        ).map(textField)}
      </div>
    </RegistrationStep>
  );
}

interface ReviewStepProps {
  asset: AssetRecord;
  patch: AssetMetadataPatch;
  shown: readonly Confirmation[];
  confirmed: ScopeImpact;
  busy: boolean;
  onConfirm: (impact: keyof ScopeImpact, confirmed: boolean) => void;
}

function ReviewStep({ asset, patch, shown, confirmed, busy, onConfirm }: ReviewStepProps) {
  return (
    <div className="editor-review">
      <h3>変更差分</h3>
      <p>変更前と変更後を確認してから保存してください。</p>
      <dl className="editor-diffs">
        {(Object.keys(patchLabels) as (keyof AssetMetadataPatch)[])
          .filter((key) => key in patch)
          .map((key) => (
            <div key={key} className="editor-diff">
              <dt>{patchLabels[key]}</dt>
              <dd>
                <span>変更前</span>
                {reviewValueText(asset[key])}
              </dd>
              <dd>
                <span>変更後</span>
                {reviewValueText(patch[key])}
              </dd>
            </div>
          ))}
      </dl>
      {shown.map((item) => (
        <div key={item.impact} className={`editor-confirmation editor-confirmation--${item.impact}`}>
          <strong>{item.title}</strong>
          <p>{item.text}</p>
          <label>
            <input type="checkbox" checked={confirmed[item.impact]} disabled={busy} onChange={(event) => onConfirm(item.impact, event.target.checked)} />
            {item.checkbox}
          </label>
        </div>
      ))}
    </div>
  );
}

function SavedStep(props: { reloadError: string | undefined; busy: boolean; onRetry: () => void }) {
  return (
    <SuccessView title="メタデータを更新しました">
      {props.reloadError !== undefined ? (
        <>
          <p className="registration-success__warning" role="alert">
            {props.reloadError}
          </p>
          <button type="button" className="secondary-action" disabled={props.busy} onClick={props.onRetry}>
            {props.busy ? "再読み込み中…" : "再読み込みを再試行"}
          </button>
        </>
      ) : (
        <p>隣接JSONとカタログを更新し、ライブラリ全体を再読み込みしました。</p>
      )}
    </SuccessView>
  );
}

/** A failed save; after a conflict only reloading the record leads on. */
function SaveError({ state, busy, onReload }: { state: EditorState; busy: boolean; onReload: () => void }) {
  return (
    <div className="registration-error" role="alert">
      <strong>{state.conflict ? "更新の競合を検出しました" : "変更を保存できません"}</strong>
      <p>{state.error}</p>
      {state.conflict && (
        <>
          {state.reloadError !== undefined && <p>{state.reloadError}</p>}
          <button type="button" className="secondary-action" disabled={busy} onClick={onReload}>
            最新状態を再読み込み
          </button>
        </>
      )}
    </div>
  );
}
