// Stand-ins for the views and widgets of the workspace whose areas are not written yet. Each takes
// the props its real counterpart will take, so the frame is wired already and each one is later
// replaced by changing an import.
import "./pendingViews.css";
import { useEffect, useRef } from "react";
import type { PostingScheduleDocument } from "../posting/schedule";
import type { AccountDefinition, AssetRecord } from "./types";

function PendingView({ eyebrow, title }: { eyebrow: string; title: string }) {
  return (
    <section className="pending-view">
      <div className="eyebrow">{eyebrow}</div>
      <h1>{title}</h1>
      <p className="pending-view__note">この画面は準備中です。</p>
    </section>
  );
}

export function TemplateView(_: { root: string; account: AccountDefinition }) {
  return <PendingView eyebrow="EDITING TEMPLATE" title="テンプレート" />;
}

export function ManualPostView(_: { root: string; account: AccountDefinition; onAdded: () => Promise<void> }) {
  return <PendingView eyebrow="DIRECT POST" title="マニュアル" />;
}

export function PostingCalendar(_: {
  schedule: Readonly<PostingScheduleDocument>;
  accounts: AccountDefinition[];
  root: string;
  accountSlug: string;
  onScheduleChanged: () => Promise<void>;
}) {
  return <PendingView eyebrow="SCHEDULE" title="投稿カレンダー" />;
}

export function AccountProfilesView(_: { accounts: AccountDefinition[]; root: string }) {
  return <PendingView eyebrow="ACCOUNTS" title="プロフィール" />;
}

function PendingDrawer({ title, detail, onClose, returnFocus }: { title: string; detail: string; onClose: () => void; returnFocus?: HTMLElement | null }) {
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    closeButton.current?.focus();
  }, []);
  const close = () => {
    onClose();
    returnFocus?.focus();
  };
  return (
    <div className="pending-drawer__scrim" onMouseDown={(event) => event.target === event.currentTarget && close()}>
      <aside
        className="pending-drawer"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        onKeyDown={(event) => event.key === "Escape" && close()}
      >
        <header>
          <h2>{title}</h2>
          <button ref={closeButton} type="button" className="pending-drawer__close" aria-label="閉じる" onClick={close}>
            ×
          </button>
        </header>
        <p>{detail}</p>
      </aside>
    </div>
  );
}

export function AssetInspector({
  asset,
  onClose,
  returnFocus,
}: {
  asset: AssetRecord;
  root: string;
  accounts: AccountDefinition[];
  onClose: () => void;
  onUpdated: () => void;
  returnFocus?: HTMLElement | null;
}) {
  return <PendingDrawer title={`${asset.label}の詳細`} detail={`${asset.id} — ${asset.path}。素材の詳細と編集は準備中です。`} onClose={onClose} returnFocus={returnFocus} />;
}

export function AssetRegistrationDialog({
  account,
  onClose,
}: {
  root: string;
  account: AccountDefinition;
  onClose: () => void;
  onRegistered: () => void;
}) {
  return <PendingDrawer title="新規素材を登録" detail={`${account.displayName}の素材登録は準備中です。`} onClose={onClose} />;
}
