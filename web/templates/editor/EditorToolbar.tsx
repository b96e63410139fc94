import { saveStatusLabels, type BlueprintSaveStatus } from "./persistence";

export interface EditorToolbarProps {
  accountName: string;
  status: BlueprintSaveStatus;
  errorText: string;
  canUndo: boolean;
  canRedo: boolean;
  saveDisabled: boolean;
  onUndo(): void;
  onRedo(): void;
  onSave(): void;
  onExport(): void;
}

export function EditorToolbar(props: EditorToolbarProps) {
  const { status } = props;
  return (
    <header className="blueprint-toolbar">
      <div className="blueprint-identity">
        <span className="blueprint-identity-kicker">BLUEPRINT</span>
        <strong>{props.accountName}</strong>
      </div>
      <div className="blueprint-toolbar-actions">
        <p className={`blueprint-save-status is-${status}`} role="status" title={status === "error" && props.errorText ? props.errorText : undefined}>
          <span className="blueprint-save-dot" aria-hidden="true" />
          <span>{saveStatusLabels[status]}</span>
        </p>
        <span className="blueprint-toolbar-divider" aria-hidden="true" />
        <button type="button" className="blueprint-button blueprint-button--icon" aria-label="元に戻す" title="元に戻す" disabled={!props.canUndo} onClick={props.onUndo}>
          ↶
        </button>
        <button type="button" className="blueprint-button blueprint-button--icon" aria-label="やり直す" title="やり直す" disabled={!props.canRedo} onClick={props.onRedo}>
          ↷
        </button>
        <button type="button" className="blueprint-button blueprint-button--save" disabled={props.saveDisabled} onClick={props.onSave}>
          保存
        </button>
        <button type="button" className="blueprint-button" onClick={props.onExport}>
          書き出す
        </button>
      </div>
    </header>
  );
}
