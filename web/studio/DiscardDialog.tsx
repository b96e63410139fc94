import { useRef } from "react";
import { useModalLayer } from "../shell/modalLayer";
import "./ApprovalDialog.css";
import "./DiscardDialog.css";

export interface DiscardDialogProps {
  title: string;
  text: string;
  keepLabel: string;
  discardLabel: string;
  onKeep: () => void;
  onDiscard: () => void;
}

/** Asks before typed or uploaded input is thrown away; keeping it is the first and the Escape answer. */
export function DiscardDialog({ title, text, keepLabel, discardLabel, onKeep, onDiscard }: DiscardDialogProps) {
  const layer = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLElement>(null);
  const keep = useRef<HTMLButtonElement>(null);
  useModalLayer({ layer, dialog: panel, initialFocus: keep, onEscape: onKeep });
  return (
    <div
      className="tolmira-dialog"
      ref={layer}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onKeep();
      }}
    >
      <section
        ref={panel}
        className="tolmira-dialog__panel tolmira-discard"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="discard-title"
        aria-describedby="discard-text"
      >
        <h2 id="discard-title">{title}</h2>
        <p id="discard-text">{text}</p>
        <div className="tolmira-editor__actions tolmira-dialog__actions">
          <button type="button" className="is-quiet" ref={keep} onClick={onKeep}>
            {keepLabel}
          </button>
          <button type="button" className="tolmira-discard__confirm" onClick={onDiscard}>
            {discardLabel}
          </button>
        </div>
      </section>
    </div>
  );
}
