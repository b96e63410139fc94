// Stand-ins for the views and widgets of the workspace whose areas are not written yet. Each takes
// the props its real counterpart will take, so the frame is wired already and each one is later
// replaced by changing an import.
import "./pendingViews.css";
import type { AccountDefinition } from "./types";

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
