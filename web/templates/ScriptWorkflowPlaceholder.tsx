import type { TemplateAccount } from "./templateAccount";

/** Holds the script section's place until the script workflow view is part of the program. */
export function ScriptWorkflowPlaceholder({ account }: { root: string; account: TemplateAccount }) {
  return (
    <section className="script-workflow-placeholder" aria-label="台本・撮影指示">
      <p className="script-workflow-placeholder-kicker">SCRIPT · SHOOTING GUIDE</p>
      <h2>台本・撮影指示</h2>
      <p>{account.displayName || account.slug} の台本と撮影指示は、このセクションで作成できるようになります。</p>
    </section>
  );
}
