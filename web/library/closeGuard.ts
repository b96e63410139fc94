import { useCallback, useEffect, useRef, useState } from "react";

/** What a request to close an editing dialog does. */
export type CloseOutcome = "ignore" | "close" | "ask";

/**
 * A request to close (the close button, the scrim, Escape): ignored while the dialog's work runs,
 * a question first while it holds input that closing would throw away, else at once.
 */
export function planDialogClose({ busy, unsaved }: { busy: boolean; unsaved: boolean }): CloseOutcome {
  if (busy) return "ignore";
  return unsaved ? "ask" : "close";
}

export interface CloseGuardOptions {
  /** Whether the dialog's work runs now, read when a request comes. */
  isBusy?: () => boolean;
  /** Whether the dialog holds input that closing would throw away. */
  unsaved: boolean;
  /** Closes the dialog, its input given up. */
  onClose: () => void;
}

export interface CloseGuard {
  /** Whether the question before closing is shown. */
  asking: boolean;
  /** The close button and the scrim. */
  requestClose: () => void;
  /** Escape: on the question it keeps editing, otherwise it is a request to close. */
  onEscape: () => void;
  /** The question's keep-editing answer: the focus goes back to where it was when the question came. */
  keepEditing: () => void;
  /** The question's other answer: the input is given up and the dialog closes. */
  discard: () => void;
}

/** The question an editing dialog asks before its unsaved input is thrown away by a close. */
export function useCloseGuard({ isBusy, unsaved, onClose }: CloseGuardOptions): CloseGuard {
  const [asking, setAsking] = useState(false);
  const resumeAt = useRef<HTMLElement | null>(null);
  // Input saved meanwhile (or given up another way) leaves nothing to ask about.
  useEffect(() => {
    if (!unsaved) setAsking(false);
  }, [unsaved]);

  const requestClose = useCallback(() => {
    const outcome = planDialogClose({ busy: isBusy?.() ?? false, unsaved });
    if (outcome === "ignore") return;
    if (outcome === "close") {
      onClose();
      return;
    }
    if (!asking) resumeAt.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setAsking(true);
  }, [isBusy, unsaved, onClose, asking]);

  const keepEditing = useCallback(() => {
    setAsking(false);
    const back = resumeAt.current;
    resumeAt.current = null;
    if (back?.isConnected) back.focus();
  }, []);

  const discard = useCallback(() => {
    setAsking(false);
    onClose();
  }, [onClose]);

  const shown = asking && unsaved;
  const onEscape = useCallback(() => (shown ? keepEditing() : requestClose()), [shown, keepEditing, requestClose]);
  return { asking: shown, requestClose, onEscape, keepEditing, discard };
}
