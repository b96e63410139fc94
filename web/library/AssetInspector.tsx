import "./AssetInspector.css";
import "./assetDrawerParts.css";
import { useEffect, useRef, useState } from "react";
import { copyText } from "../shell/clipboard";
import { DataList, DataText, MarkedText } from "../shell/DataText";
import { DialogCloseButton, DialogHeading } from "../shell/DialogHeader";
import { httpLinkOf } from "../shell/links";
import { useModalLayer } from "../shell/modalLayer";
import { AssetMetadataEditor } from "./AssetMetadataEditor";
import { AssetPreview } from "./AssetPreview";
import { useCloseGuard } from "./closeGuard";
import { assetTypeLabelOf, previewKindOf, technicalOf } from "./assets";
import { membersOf, scalarText, valueText } from "./metadataText";
import type { AssetRecord, UpdateAssetResult } from "./types";
import type { AccountDefinition } from "../accounts/types";

export interface AssetInspectorProps {
  asset: AssetRecord;
  root: string;
  accounts: AccountDefinition[];
  canEdit?: boolean;
  onClose: () => void;
  /** Refreshes the caller's list; awaited, and a rejection is shown by the editor. */
  onUpdated: () => void | Promise<void>;
  returnFocus?: HTMLElement | null | (() => HTMLElement | null);
}

const RECORD_MEMBERS = new Set([
  "schemaVersion",
  "id",
  "label",
  "description",
  "type",
  "path",
  "accountScopes",
  "tags",
  "recommendedUses",
  "avoidUses",
  "aliases",
  "technical",
  "provenance",
  "origin",
  "checksum",
  "collection",
  "previewPath",
  "metadataPath",
  "metadataVersion",
]);
const PROVENANCE_MEMBERS = new Set(["sourceType", "source", "licenseStatus", "creator", "license", "landingUrl"]);
const ORIGIN_MEMBERS = new Set(["account", "episodeIds"]);

/** The keys this program does not know, with the member they sit in, as the sidecar holds them. */
export function extendedMembersOf(record: AssetRecord): [string, unknown][] {
  const outside = (value: unknown, known: ReadonlySet<string>, prefix: string) =>
    membersOf(value)
      .filter(([key]) => !known.has(key))
      .map(([key, member]): [string, unknown] => [prefix + key, member]);
  return [...outside(record, RECORD_MEMBERS, ""), ...outside(record.provenance, PROVENANCE_MEMBERS, "provenance."), ...outside(record.origin, ORIGIN_MEMBERS, "origin.")];
}

const licenseNotes: Readonly<Record<string, [string, string, string]>> = Object.freeze({
  verified: ["verified", "権利確認済み", " 利用条件が確認されています。"],
  restricted: ["restricted", "利用制限がある素材です", " 利用前に出典と条件を確認してください。"],
});
const reviewNote: [string, string, string] = ["review", "権利情報の確認が必要です", " 公開前に出典と利用条件を確認してください。"];

export function AssetInspector({ asset, root, accounts, canEdit = true, onClose, onUpdated, returnFocus }: AssetInspectorProps) {
  const [editing, setEditing] = useState(false);
  const [shown, setShown] = useState(asset);
  const [given, setGiven] = useState(asset);
  if (given !== asset) {
    // A new record from the caller replaces the one shown, edits applied to it included.
    setGiven(asset);
    setShown(asset);
  }

  const layer = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  // The editor's typed input is not thrown away by a stray close: the editor asks first.
  const [unsaved, setUnsaved] = useState(false);
  const guard = useCloseGuard({ unsaved: editing && unsaved, onClose });
  useModalLayer({ layer, dialog, initialFocus: closeButton, returnFocus, onEscape: guard.onEscape });
  // The details and the editor each start at their top, wherever the other was scrolled to.
  useEffect(() => {
    if (dialog.current) dialog.current.scrollTop = 0;
  }, [editing]);

  const saved = async (result: UpdateAssetResult) => {
    // The result's metadata over the old record, so a second edit carries the new version.
    setShown((current) => ({
      ...current,
      ...result.metadata,
      previewPath: current.previewPath,
      metadataPath: current.metadataPath,
      metadataVersion: result.metadataVersion,
    }));
    await onUpdated();
  };
  const reload = async () => {
    await onUpdated();
    onClose();
  };

  const editable = canEdit && shown.metadataVersion !== null;

  return (
    <div className="detail-layer" ref={layer}>
      <button type="button" className="detail-layer__scrim" tabIndex={-1} aria-hidden="true" onClick={guard.requestClose} />
      <aside
        className={editing ? "asset-detail asset-detail--editing" : "asset-detail"}
        role="dialog"
        aria-modal="true"
        aria-labelledby="asset-detail-title"
        ref={dialog}
      >
        <header className="asset-detail__header">
          <DialogHeading
            eyebrow="ASSET INSPECTOR"
            title={
              editing ? (
                <>
                  <DataText text={shown.label} />
                  を編集
                </>
              ) : (
                <DataText text={shown.label} />
              )
            }
            titleId="asset-detail-title"
          />
          <div className="asset-detail__actions">
            {!editing && (
              <button type="button" className="secondary-action" disabled={!editable} onClick={() => setEditing(true)}>
                メタデータを編集
              </button>
            )}
            <DialogCloseButton className="registration-close" ref={closeButton} label="詳細を閉じる" onClose={guard.requestClose} />
          </div>
        </header>

        {editing ? (
          <AssetMetadataEditor
            root={root}
            asset={shown}
            accounts={accounts}
            onCancel={() => setEditing(false)}
            onSaved={saved}
            onReload={reload}
            onRefresh={onUpdated}
            onUnsavedInput={setUnsaved}
            closeQuestion={guard.asking ? { onKeep: guard.keepEditing, onDiscard: guard.discard } : undefined}
          />
        ) : (
          <AssetDetails shown={shown} />
        )}
      </aside>
    </div>
  );
}

/** Pictures and clips are shown as the card shows them: a photo as its small preview, a clip's first frame. */
const pictureKinds = new Set(["image", "collection-image", "motion-element", "video"]);

function showsPicture(asset: AssetRecord): boolean {
  return asset.previewPath !== null && asset.previewPath !== "" && pictureKinds.has(previewKindOf(asset));
}

/** The record as the inspector shows it when not editing: its licence state first, then every member. */
function AssetDetails({ shown }: { shown: AssetRecord }) {
  const licenseStatus = shown.provenance.licenseStatus;
  const [tone, title, text] = Object.hasOwn(licenseNotes, licenseStatus) ? licenseNotes[licenseStatus]! : reviewNote;
  const extended = extendedMembersOf(shown);
  return (
    <div className="asset-detail__body">
      <p className={`license-note license-note--${tone}`}>
        <strong>{title}</strong>
        {text}
      </p>

      {showsPicture(shown) && (
        <figure className="asset-detail__picture">
          <AssetPreview asset={shown} />
        </figure>
      )}

      <section className="asset-detail__section" aria-labelledby="asset-detail-info">
        <h3 id="asset-detail-info">素材情報</h3>
        <p className="asset-detail__description">
          <DataText text={shown.description} whole />
        </p>
        <MetadataList
          rows={[
            ["schemaVersion", shown.schemaVersion],
            ["素材タイプ", assetTypeLabelOf(shown.type)],
            ["accountScopes", shown.accountScopes],
            ["タグ", shown.tags],
            ["別名（aliases）", shown.aliases],
          ]}
        />
        <CopyField label="ASSET ID" value={shown.id} buttonLabel="IDをコピー" />
        <CopyField label="PUBLIC PATH" value={shown.path} buttonLabel="パスをコピー" path />
        <CopyField label={`CHECKSUM (${shown.checksum.algorithm})`} value={shown.checksum.value} buttonLabel="チェックサムをコピー" />
      </section>

      <section className="asset-detail__section" aria-labelledby="asset-detail-provenance">
        <h3 id="asset-detail-provenance">出自・権利・作成元</h3>
        <MetadataList
          rows={[
            ["出所種別", shown.provenance.sourceType],
            ["出所名", shown.provenance.source],
            ["権利状態", shown.provenance.licenseStatus],
            ["作者", shown.provenance.creator],
            ["ライセンス", shown.provenance.license],
            ["参照URL", shown.provenance.landingUrl],
            ["作成元アカウント", shown.origin.account],
            ["エピソードID", shown.origin.episodeIds],
          ]}
        />
      </section>

      <section className="asset-detail__section" aria-labelledby="asset-detail-uses">
        <h3 id="asset-detail-uses">推奨用途</h3>
        <UseList values={shown.recommendedUses} />
      </section>
      <section className="asset-detail__section" aria-labelledby="asset-detail-avoid">
        <h3 id="asset-detail-avoid">避ける用途</h3>
        <UseList values={shown.avoidUses} className="avoid-list" />
      </section>

      <section className="asset-detail__section" aria-labelledby="asset-detail-technical">
        <h3 id="asset-detail-technical">技術情報</h3>
        <dl className="technical-list">
          {Object.entries(technicalOf(shown)).map(([key, value]) => (
            <div key={key}>
              <dt>{key}</dt>
              <dd>
                <DataText text={valueText(value)} whole />
              </dd>
            </div>
          ))}
        </dl>
      </section>

      {shown.collection && (
        <section className="asset-detail__section" aria-labelledby="asset-detail-collection">
          <h3 id="asset-detail-collection">コレクション情報</h3>
          <MetadataList
            rows={[
              ["パターン", shown.collection.pattern],
              ["フレーム数", shown.collection.frameCount],
              ["重複コンテンツ", shown.collection.duplicateContentAllowed ? "重複コンテンツを許可" : "重複コンテンツを禁止"],
            ]}
          />
        </section>
      )}

      {extended.length > 0 && (
        <section className="asset-detail__section" aria-labelledby="asset-detail-extended">
          <h3 id="asset-detail-extended">拡張メタデータ</h3>
          <MetadataList rows={extended} />
        </section>
      )}
    </div>
  );
}

function UseList({ values, className }: { values: readonly string[]; className?: string }) {
  if (values.length === 0) return <p className="asset-detail__none">なし</p>;
  return (
    <ul className={className}>
      {values.map((value, index) => (
        <li key={index}>
          <DataText text={value} whole />
        </li>
      ))}
    </ul>
  );
}

function MetadataList({ rows, nested = false }: { rows: readonly (readonly [string, unknown])[]; nested?: boolean }) {
  return (
    <dl className={nested ? "nested-metadata-list" : "metadata-list"}>
      {rows.map(([label, value]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>
            <MetadataValue value={value} label={label} />
          </dd>
        </div>
      ))}
    </dl>
  );
}

const isScalar = (value: unknown) => value === null || ["string", "number", "boolean"].includes(typeof value);

/** A value as the detail view shows it: text for scalars, lists and members nested as they are. */
export function MetadataValue({ value, label }: { value: unknown; label?: string }) {
  if (value === undefined || value === null || value === "") return <>未設定</>;
  if (typeof value === "string") {
    const link = label === "参照URL" ? httpLinkOf(value) : null;
    return link ? (
      <a href={link} target="_blank" rel="noreferrer">
        <DataText text={value} whole />
      </a>
    ) : (
      <DataText text={value} whole />
    );
  }
  if (typeof value === "number" || typeof value === "boolean") return <>{String(value)}</>;
  if (Array.isArray(value)) {
    if (value.length === 0) return <>なし</>;
    if (value.every(isScalar)) return <DataList values={value.map(scalarText)} empty="なし" />;
    return (
      <ol className="nested-metadata-list">
        {value.map((item, index) => (
          <li key={index}>
            <MetadataValue value={item} />
          </li>
        ))}
      </ol>
    );
  }
  return <MetadataList rows={membersOf(value)} nested />;
}

/** A value with its copy button; a path shows its direction controls as marks, and copies them as they are. */
function CopyField({ label, value, buttonLabel, path = false }: { label: string; value: string; buttonLabel: string; path?: boolean }) {
  const [state, setState] = useState<"idle" | "copied" | "failed">("idle");
  const copy = async () => {
    try {
      await copyText(value);
      setState("copied");
    } catch {
      setState("failed");
    }
  };
  return (
    <div className="copy-field">
      <span className="copy-field__label">{label}</span>
      <code>
        <bdi>{path ? <MarkedText text={value} /> : value}</bdi>
      </code>
      <button type="button" className="secondary-action" aria-label={buttonLabel} onClick={() => void copy()}>
        {state === "copied" ? "コピー済み" : "コピー"}
      </button>
      {state === "failed" && (
        <span className="copy-field__error" role="alert">
          コピーできませんでした。値を選択してコピーしてください。
        </span>
      )}
    </div>
  );
}
