import "./AssetMetadataEditor.css";
import { useEffect, useMemo, useRef, useState } from "react";
import { updateAsset } from "../shell/commands";
import { useAccount } from "../accounts/AccountContext";
import { Field, LicenseOptions, RegistrationStep, SuccessView, SwitchWarning } from "./AssetRegistrationDialog";
import { assetTypeLabelOf } from "./assets";
import { errorCodeOf, libraryErrorMessage, METADATA_VERSION_CONFLICT } from "./libraryErrors";
import {
  editorFormOf,
  editorPatchOf,
  editorProblemOf,
  type EditorForm,
  type EditorTextField,
  isCommonScope,
  limitedScopesOf,
  NO_CHANGES_MESSAGE,
  patchLabels,
  reviewValueText,
  scopeAccountsOf,
  scopeImpactOf,
  type ScopeImpact,
  toggledScopes,
  COMMON_SCOPE,
} from "./metadataEdit";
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
}

type Step = "edit" | "review" | "success";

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

const NO_IMPACT: ScopeImpact = { global: false, widening: false, narrowing: false };

export function AssetMetadataEditor({ root, asset, accounts, onCancel, onSaved, onReload, onRefresh }: AssetMetadataEditorProps) {
  const { account, pendingAccount, confirmAccountSwitch, cancelAccountSwitch, setIsDirty } = useAccount();
  const [form, setForm] = useState<EditorForm>(() => editorFormOf(asset));
  const [step, setStep] = useState<Step>("edit");
  const [patch, setPatch] = useState<AssetMetadataPatch>();
  const [confirmed, setConfirmed] = useState<ScopeImpact>(NO_IMPACT);
  const [error, setError] = useState<string>();
  const [conflict, setConflict] = useState(false);
  const [reloadError, setReloadError] = useState<string>();
  const { busy, busyRef, setBusy } = useBusy();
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

  const clearMessages = () => {
    setError(undefined);
    setConflict(false);
    setReloadError(undefined);
  };
  const change = (update: (current: EditorForm) => EditorForm) => {
    if (busyRef.current) return;
    setForm(update);
    clearMessages();
  };
  const edit = (field: EditorTextField, value: string) => change((current) => ({ ...current, [field]: value }));
  const setScopes = (scopes: string[]) => change((current) => ({ ...current, accountScopes: scopes }));

  const review = () => {
    if (busyRef.current) return;
    const problem = editorProblemOf(form);
    if (problem !== undefined) {
      setError(problem);
      return;
    }
    const next = editorPatchOf(form, asset);
    if (Object.keys(next).length === 0) {
      setError(NO_CHANGES_MESSAGE);
      return;
    }
    setPatch(next);
    setConfirmed(NO_IMPACT);
    setError(undefined);
    setStep("review");
  };

  const impact = patch?.accountScopes ? scopeImpactOf(asset.accountScopes, patch.accountScopes) : NO_IMPACT;
  const shownConfirmations = confirmations.filter((item) => impact[item.impact]);
  const allConfirmed = shownConfirmations.every((item) => confirmed[item.impact]);

  const save = async () => {
    const version = asset.metadataVersion;
    if (busyRef.current || patch === undefined || version === null || !allConfirmed) return;
    setBusy(true);
    clearMessages();
    let result: UpdateAssetResult;
    try {
      result = await updateAsset<UpdateAssetResult>(root, asset.id, version, patch);
    } catch (failure) {
      if (errorCodeOf(failure) === METADATA_VERSION_CONFLICT) {
        setConflict(true);
        setError(CONFLICT_MESSAGE);
      } else {
        setError(libraryErrorMessage(failure));
        // A save reported as failed may have been written: the list is brought up to date before
        // the save is offered again (a second save of a written change then meets the conflict).
        await Promise.allSettled([Promise.resolve().then(() => onRefresh?.())]);
      }
      setBusy(false);
      return;
    }
    setIsDirty(false);
    setStep("success");
    try {
      await onSaved(result);
    } catch (failure) {
      setReloadError(SAVED_NOT_RELOADED + libraryErrorMessage(failure));
    }
    setBusy(false);
  };

  const reload = async (afterSave: boolean) => {
    if (busyRef.current) return;
    setBusy(true);
    setReloadError(undefined);
    try {
      await onReload();
    } catch (failure) {
      setReloadError((afterSave ? SAVED_NOT_RELOADED : RELOAD_FAILED) + libraryErrorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  const discardAndSwitch = () => {
    setIsDirty(false);
    confirmAccountSwitch();
    onCancel();
  };

  if (asset.metadataVersion === null) {
    return (
      <div className="asset-editor">
        <div className="editor-unavailable" role="alert">
          <strong>この素材は編集できません</strong>
          <p>メタデータのバージョンを取得できません。ライブラリを再読み込みしてください。</p>
          {reloadError !== undefined && <p>{reloadError}</p>}
          <button type="button" className="secondary-action" disabled={busy} onClick={() => void reload(false)}>
            最新状態を再読み込み
          </button>
        </div>
      </div>
    );
  }

  const common = isCommonScope(form.accountScopes);
  return (
    <div className="asset-editor" ref={top}>
      {step === "edit" && (
        <form
          className="editor-form"
          onSubmit={(event) => {
            event.preventDefault();
            review();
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
              <div className="scope-options" role="radiogroup" aria-label="利用範囲">
                <label className={scopeAccounts.commonAllowed ? "scope-option" : "scope-option scope-option--disabled"}>
                  <input
                    type="radio"
                    name="editor-scope"
                    checked={common}
                    disabled={!scopeAccounts.commonAllowed}
                    aria-label="全アカウントで利用"
                    onChange={() => scopeAccounts.commonAllowed && setScopes([COMMON_SCOPE])}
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
                    onChange={() => setScopes(limitedScopesOf(scopeAccounts, account?.slug))}
                  />
                  <span>
                    <strong>限定素材</strong>
                    <small>選択したアカウントだけで利用</small>
                  </span>
                </label>
              </div>
              {!form.accountScopes.includes(COMMON_SCOPE) && (
                <fieldset className="editor-account-scopes">
                  <legend>利用できるアカウント</legend>
                  {scopeAccounts.active.map((item) => {
                    const eligible = scopeAccounts.eligible.has(item.slug);
                    return (
                      <label key={item.slug} className={eligible ? "scope-option editor-account" : "scope-option editor-account editor-account--disabled"}>
                        <input
                          type="checkbox"
                          checked={form.accountScopes.includes(item.slug)}
                          disabled={!eligible}
                          aria-label={`${item.displayName}を利用範囲に含める`}
                          onChange={() => setScopes(toggledScopes(form.accountScopes, item.slug))}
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

            <RegistrationStep number="02" title="出自と権利">
              <p className="editor-field-note">利用範囲（accountScopes）とタグ・作成元は別の情報です。</p>
              <div className="registration-grid registration-grid--three">
                {(
                  [
                    ["sourceType", "出所種別"],
                    ["source", "出所名"],
                  ] as const
                ).map(([field, label]) => (
                  <Field key={field} label={label}>
                    <input type="text" value={form[field]} onChange={(event) => edit(field, event.target.value)} />
                  </Field>
                ))}
                <Field label="権利状態">
                  <select value={form.licenseStatus} onChange={(event) => edit("licenseStatus", event.target.value)}>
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
                ).map(([field, label]) => (
                  <Field key={field} label={label}>
                    <input type="text" value={form[field]} onChange={(event) => edit(field, event.target.value)} />
                  </Field>
                ))}
              </div>
            </RegistrationStep>
          </fieldset>
        </form>
      )}

      {step === "review" && patch && (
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
          {shownConfirmations.map((item) => (
            <div key={item.impact} className={`editor-confirmation editor-confirmation--${item.impact}`}>
              <strong>{item.title}</strong>
              <p>{item.text}</p>
              <label>
                <input
                  type="checkbox"
                  checked={confirmed[item.impact]}
                  disabled={busy}
                  onChange={(event) => setConfirmed((current) => ({ ...current, [item.impact]: event.target.checked }))}
                />
                {item.checkbox}
              </label>
            </div>
          ))}
        </div>
      )}

      {step === "success" && (
        <SuccessView title="メタデータを更新しました">
          {reloadError !== undefined ? (
            <>
              <p className="registration-success__warning" role="alert">
                {reloadError}
              </p>
              <button type="button" className="secondary-action" disabled={busy} onClick={() => void reload(true)}>
                {busy ? "再読み込み中…" : "再読み込みを再試行"}
              </button>
            </>
          ) : (
            <p>隣接JSONとカタログを更新し、ライブラリ全体を再読み込みしました。</p>
          )}
        </SuccessView>
      )}

      {error !== undefined && (
        <div className="registration-error" role="alert">
          <strong>{conflict ? "更新の競合を検出しました" : "変更を保存できません"}</strong>
          <p>{error}</p>
          {conflict && (
            <>
              {reloadError !== undefined && <p>{reloadError}</p>}
              <button type="button" className="secondary-action" disabled={busy} onClick={() => void reload(false)}>
                最新状態を再読み込み
              </button>
            </>
          )}
        </div>
      )}

      {/* The drawer itself scrolls here: the question rides on the footer, which stays in view. */}
      <div className="asset-editor__dock">
      {pendingAccount !== undefined && (
        <SwitchWarning
          title="編集中の内容を破棄しますか？"
          text={`${pendingAccount.displayName}へ切り替えると、この編集内容は失われます。`}
          keepLabel="編集を続ける"
          busy={busy}
          onKeep={cancelAccountSwitch}
          onDiscard={discardAndSwitch}
        />
      )}
      <footer className="asset-editor__footer">
        {step === "edit" && (
          <>
            <button type="button" className="secondary-action" disabled={busy} onClick={onCancel}>
              編集をやめる
            </button>
            <button type="button" className="primary-action" disabled={busy} onClick={review}>
              変更差分を確認
            </button>
          </>
        )}
        {step === "review" && (
          <>
            <button
              type="button"
              className="secondary-action"
              disabled={busy}
              onClick={() => {
                setError(undefined);
                setStep("edit");
              }}
            >
              入力へ戻る
            </button>
            <button type="button" className="primary-action" disabled={busy || !allConfirmed} onClick={() => void save()}>
              {busy ? "保存中…" : "この変更を保存"}
            </button>
          </>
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
