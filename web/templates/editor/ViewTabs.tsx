export type EditorTab = "teacher" | "pipeline";

const tabs: readonly { id: EditorTab; kicker: string; label: string }[] = [
  { id: "teacher", kicker: "TEACHER VIDEO", label: "教師動画の構成" },
  { id: "pipeline", kicker: "GENERATION PIPELINE", label: "生成パイプライン" },
];

export function editorTabId(tab: EditorTab): string {
  return `blueprint-tab-${tab}`;
}

export function editorPanelId(tab: EditorTab): string {
  return `blueprint-tabpanel-${tab}`;
}

export function ViewTabs({ current, onChange }: { current: EditorTab; onChange(tab: EditorTab): void }) {
  return (
    <div className="blueprint-view-tabs" role="tablist" aria-label="ブループリント表示">
      {tabs.map((tab) => (
        <button
          key={tab.id}
          id={editorTabId(tab.id)}
          type="button"
          role="tab"
          aria-selected={current === tab.id}
          aria-controls={editorPanelId(tab.id)}
          tabIndex={current === tab.id ? 0 : -1}
          className={current === tab.id ? "is-active" : undefined}
          onClick={() => onChange(tab.id)}
          onKeyDown={(event) => {
            if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
            const next = tabs[(tabs.findIndex((entry) => entry.id === current) + 1) % tabs.length];
            if (next) {
              onChange(next.id);
              document.getElementById(editorTabId(next.id))?.focus();
            }
          }}
        >
          <span className="blueprint-view-tab-kicker">{tab.kicker}</span>
          <span>{tab.label}</span>
        </button>
      ))}
    </div>
  );
}
