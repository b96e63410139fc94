// The library workspace's "テンプレート" view: what the account has as its editing template, in the
// local blueprint store and on the orchestrator, and the button that opens the editor window.
// It stays in the main bundle: nothing heavy of the editor is imported here.
import { type ReactNode, useEffect, useState } from "react";
import { isolatedText } from "../shell/textFromData";
import { DataText } from "../shell/DataText";
import { isCentralApiConfigured } from "../shell/centralApi";
import { loadTeacherVideoBlueprints, type TeacherVideoBlueprintRecord } from "../shell/commands";
import { errorMessageOf } from "../shell/errors";
import { fetchAccountTemplate, type AccountTemplate } from "../shell/orchestrator";
import { PathText } from "../shell/PathText";
import { Pill } from "../shell/Pill";
import { accountTypeOf, type TemplateAccount } from "../accounts/templateAccount";
import { AccountTypeBadge } from "./AccountTypeBadge";
import { classFromField, fieldText, MISSING_TEXT, presentText, versionText } from "../shell/recordText";
import { formatTemplateDate, formatTemplateDuration, templateVersionText } from "./templateTexts";
import { openTemplateEditorWindow } from "./templateWindow";
import "./templateControls.css";
import "./TemplateView.css";

const loadFallback = "テンプレートを読み込めませんでした。";
const severalTemplatesMessage = "このアカウントに複数のテンプレートが見つかりました。初期版では1つだけ管理できます。";

/** The members of a stored blueprint document that the cards show; stored documents are JSON. */
interface StoredBlueprintSummary {
  title?: unknown;
  durationMs?: unknown;
  sourceVideoPath?: unknown;
  updatedAt?: unknown;
  analysis?: { overall?: unknown };
}

type LocalRecord = TeacherVideoBlueprintRecord<StoredBlueprintSummary | null>;
type CentralState = "loading" | "none" | AccountTemplate;

const textOf = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

function overallSummary(document: StoredBlueprintSummary | null): string {
  const overall = document?.analysis?.overall;
  const entries = Array.isArray(overall)
    ? overall
        .slice(0, 2)
        .filter((entry): entry is { label: unknown; value: unknown } => typeof entry === "object" && entry !== null)
        .map((entry) => `${String(entry.label ?? "")}: ${String(entry.value ?? "")}`)
    : [];
  return entries.length > 0 ? entries.join("\u3000") : "教師動画から抽出したタイムラインと編集ルールを保持しています。";
}

export interface TemplateViewProps {
  root: string;
  account: TemplateAccount;
}

export function TemplateView({ root, account }: TemplateViewProps) {
  const slug = account.slug;
  const [localRecords, setLocalRecords] = useState<LocalRecord[] | "loading">("loading");
  const [central, setCentral] = useState<CentralState>("loading");
  const [error, setError] = useState("");
  const [opening, setOpening] = useState(false);
  const configured = isCentralApiConfigured();

  useEffect(() => {
    let current = true;
    setLocalRecords("loading");
    setError("");
    loadTeacherVideoBlueprints<StoredBlueprintSummary | null>(root, slug).then(
      (records) => {
        if (!current) return;
        setLocalRecords(records);
        if (records.length > 1) setError(severalTemplatesMessage);
      },
      (failure: unknown) => {
        if (!current) return;
        setLocalRecords([]);
        setError(errorMessageOf(failure, loadFallback));
      },
    );
    return () => {
      current = false;
    };
  }, [root, slug]);

  useEffect(() => {
    let current = true;
    if (!configured) {
      setCentral("none");
      return;
    }
    setCentral("loading");
    fetchAccountTemplate(slug).then(
      (template) => current && setCentral(template ?? "none"),
      (failure: unknown) => {
        if (!current) return;
        setCentral("none");
        setError(errorMessageOf(failure, loadFallback));
      },
    );
    return () => {
      current = false;
    };
  }, [slug, configured]);

  const open = async () => {
    setOpening(true);
    setError("");
    try {
      await openTemplateEditorWindow({ root, account });
    } catch (failure) {
      setError(errorMessageOf(failure, loadFallback));
    } finally {
      setOpening(false);
    }
  };

  const localLoading = localRecords === "loading";
  const records = localLoading ? [] : localRecords;
  const centralTemplate = typeof central === "object" ? central : undefined;
  const pending = localLoading || central === "loading";
  const localRecord = records.length === 1 ? records[0] : undefined;

  return (
    <section className="template-view" aria-labelledby="template-view-title">
      <header className="template-view-header">
        <div>
          <p className="template-view-kicker">編集の型</p>
          <h1 id="template-view-title">テンプレート</h1>
          <p className="template-view-lead">教師動画から抽出した編集ルールを、このアカウントの唯一のテンプレートとして管理します。</p>
        </div>
        <AccountTypeBadge type={accountTypeOf(account)} />
      </header>
      {pending && error === "" && (
        <p className="template-view-status" role="status">
          テンプレートを確認しています…
        </p>
      )}
      {centralTemplate && (localLoading || records.length <= 1) && (
        <CentralTemplateCard template={centralTemplate} account={account} localRecord={localRecord} opening={opening} onOpen={open} />
      )}
      {!centralTemplate && localRecord && <LocalTemplateCard record={localRecord} account={account} opening={opening} onOpen={open} />}
      {!localLoading && records.length === 0 && central === "none" && <EmptyTemplates configured={configured} opening={opening} onOpen={open} />}
      {error !== "" && (
        <p className="template-view-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

interface CardActionProps {
  opening: boolean;
  onOpen(): Promise<void>;
}

function OpenAction({ opening, onOpen }: CardActionProps) {
  return (
    <div className="template-card-action">
      <button type="button" className="template-button template-button--primary" disabled={opening} onClick={() => void onOpen()}>
        {opening ? "開いています…" : "テンプレートを開く"}
      </button>
      <p>専用ウインドウで編集します</p>
    </div>
  );
}

function Facts({ facts }: { facts: readonly [string, ReactNode][] }) {
  return (
    <dl className="template-card-facts">
      {facts.map(([term, value]) => (
        <div key={term}>
          <dt>{term}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function CentralTemplateCard({
  template,
  account,
  localRecord,
  ...action
}: CardActionProps & { template: AccountTemplate; account: TemplateAccount; localRecord: LocalRecord | undefined }) {
  // A sparse answer may hold a version with an id alone, or none.
  const latest: Partial<AccountTemplate["latestVersion"]> | undefined = template.latestVersion;
  const active = Boolean(template.activeVersionId) && template.activeVersionId === latest?.id;
  const title = textOf(localRecord?.document?.title) ?? `${isolatedText(account.displayName || account.slug)} テンプレート`;
  return (
    <article className="template-card template-card--central">
      <ol className="template-card-rail" aria-hidden="true">
        <li>教師</li>
        <li>型</li>
        <li>制作</li>
      </ol>
      <div className="template-card-body">
        <p className="template-card-status">
          <Pill className={`template-status-chip${classFromField("template-status-chip--", latest?.status)}`}>{templateVersionText(latest, "・")}</Pill>
          <span className={active ? "template-card-live" : "template-card-pending"}>{active ? "稼働中" : "下書き／確認中"}</span>
        </p>
        <h2>
          <DataText text={title} />
        </h2>
        <p className="template-card-summary">教師動画を中央AIが解析した、アカウント専用の編集テンプレートです。</p>
        <Facts
          facts={[
            ["アカウントType", presentText(latest?.accountType) ? `Type ${latest?.accountType}` : MISSING_TEXT],
            ["稼働バージョン", template.activeVersionId ? (versionText(latest?.versionNumber) ?? MISSING_TEXT) : "未承認"],
            ["最終更新者", fieldText(latest?.lastUpdatedBy)],
            ["最終更新", formatTemplateDate(presentText(latest?.updatedAt))],
          ]}
        />
      </div>
      <OpenAction {...action} />
    </article>
  );
}

function LocalTemplateCard({ record, account, ...action }: CardActionProps & { record: LocalRecord; account: TemplateAccount }) {
  const document = record.document;
  const duration = typeof document?.durationMs === "number" ? document.durationMs : undefined;
  const sourceVideoPath = textOf(document?.sourceVideoPath);
  return (
    <article className="template-card template-card--local">
      <div className="template-card-rail template-card-rail--local" aria-hidden="true">
        <span>▤</span>
      </div>
      <div className="template-card-body">
        <p className="template-card-status">
          <Pill className="template-status-chip template-status-chip--local">既存BLUEPRINT・移行待ち</Pill>
          <span className="template-card-pending">1アカウントにつき1テンプレート</span>
        </p>
        <h2>
          <DataText text={textOf(document?.title) ?? ""} />
        </h2>
        <p className="template-card-summary">{overallSummary(document)}</p>
        <Facts
          facts={[
            ["教師動画", sourceVideoPath ? <PathText path={sourceVideoPath} /> : "未登録"],
            ["長さ", formatTemplateDuration(duration)],
            ["最終更新", formatTemplateDate(textOf(document?.updatedAt))],
            ["編集内容", accountTypeOf(account) === "B" ? "ブループリント、台本、撮影指示" : "ブループリント"],
          ]}
        />
      </div>
      <OpenAction {...action} />
    </article>
  );
}

function EmptyTemplates({ configured, opening, onOpen }: CardActionProps & { configured: boolean }) {
  return (
    <article className="template-empty">
      <span className="template-empty-mark" aria-hidden="true">
        ▣
      </span>
      <h2>テンプレートはまだありません</h2>
      <p>教師動画を中央APIへアップロードして作成するか、マーケットプレイスから1つ導入します。</p>
      <div className="template-empty-actions">
        <button type="button" className="template-button template-button--primary" disabled={!configured || opening} onClick={() => void onOpen()}>
          教師動画から作成
        </button>
        <button type="button" className="template-button" disabled>
          マーケットプレイスから導入
        </button>
      </div>
      <p className="template-empty-note">中央テンプレートAPIの接続後に利用できます。</p>
    </article>
  );
}
