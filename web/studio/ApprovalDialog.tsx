import { useRef, useState } from "react";
import { useModalLayer } from "../shell/modalLayer";
// The time field and the action row are the editor's.
import "./PostEditor.css";
import "./ApprovalDialog.css";
import { nextHalfHourSlot } from "./format";
import { type ApprovalMode, CONFIRMATION_STATEMENTS, buildApproval } from "./postRules";
import { approvePost } from "./projectService";
import type { PostConfirmations, StudioPost } from "./types";

export interface ApprovalDialogProps {
  post: StudioPost;
  projectId: string;
  onClose: () => void;
  onApproved: () => Promise<void>;
  onError: (failure: unknown) => void;
}

const NOTHING_CHECKED: PostConfirmations = {
  targetsAndContent: false,
  rightsAndConsent: false,
  privacyAndConfidentiality: false,
  prohibitedExpressions: false,
};

export function ApprovalDialog({ post, projectId, onClose, onApproved, onError }: ApprovalDialogProps) {
  const [mode, setMode] = useState<ApprovalMode>("now");
  const [time, setTime] = useState(() => nextHalfHourSlot());
  const [checks, setChecks] = useState<PostConfirmations>(NOTHING_CHECKED);
  const [submitting, setSubmitting] = useState(false);
  const layer = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLElement>(null);

  // Keyboard users land inside the dialog rather than on the page behind the backdrop. The page
  // stays readable: a refused approval is announced by the studio's alert behind the dialog.
  useModalLayer({ layer, dialog: panel, initialFocus: panel, inertBehind: false, onEscape: onClose });

  const approve = async () => {
    setSubmitting(true);
    try {
      await approvePost(projectId, post.id, buildApproval(mode, time));
      await onApproved();
    } catch (failure) {
      onError(failure);
    } finally {
      setSubmitting(false);
    }
  };

  const allChecked = CONFIRMATION_STATEMENTS.every(([key]) => checks[key]);
  const approveText = submitting ? "中央サーバーへ登録中…" : mode === "now" ? "承認して投稿" : "承認して予約";

  return (
    <div
      className="tolmira-dialog"
      ref={layer}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <section
        ref={panel}
        className="tolmira-dialog__panel"
        role="dialog"
        aria-modal="true"
        aria-labelledby="approval-title"
        tabIndex={-1}
      >
        <p className="tolmira-studio__eyebrow">FINAL CHECK</p>
        <h2 id="approval-title">投稿前の最終確認</h2>
        {post.title && <p className="tolmira-dialog__post">{post.title}</p>}

        <div className="tolmira-dialog__mode" role="radiogroup" aria-label="投稿方法">
          <label>
            <input type="radio" name="approval-mode" checked={mode === "now"} onChange={() => setMode("now")} />
            <span>今すぐ投稿</span>
          </label>
          <label>
            <input type="radio" name="approval-mode" checked={mode === "scheduled"} onChange={() => setMode("scheduled")} />
            <span>日時を予約</span>
          </label>
        </div>

        {mode === "scheduled" && (
          <label className="tolmira-dialog__time">
            <span>投稿時刻（00分・30分）</span>
            <input type="datetime-local" step={1800} value={time} onChange={(event) => setTime(event.target.value)} />
          </label>
        )}

        <div className="tolmira-dialog__checks">
          {CONFIRMATION_STATEMENTS.map(([key, statement]) => (
            <label key={key}>
              <input
                type="checkbox"
                checked={checks[key]}
                onChange={(event) => {
                  const checked = event.target.checked;
                  setChecks((current) => ({ ...current, [key]: checked }));
                }}
              />
              <span>{statement}</span>
            </label>
          ))}
        </div>

        <div className="tolmira-editor__actions tolmira-dialog__actions">
          <button type="button" className="is-quiet" onClick={onClose}>
            戻る
          </button>
          <button type="button" disabled={submitting || !allChecked} onClick={() => void approve()}>
            {approveText}
          </button>
        </div>
      </section>
    </div>
  );
}
