import "./CentralApiSessionButton.css";
import { type FormEvent, useEffect, useId, useRef, useState } from "react";
import { CENTRAL_API_ORIGIN_SETTING, clearCentralCredential, connectCentralCredential, getCentralCredentialStatus, isCentralApiConfigured } from "../shell/centralApi";
import { DialogCloseButton, DialogHeading } from "../shell/DialogHeader";
import { errorObjectMessageOf } from "../shell/errors";
import { useModalLayer } from "../shell/modalLayer";
import { verifyCentralSession } from "../shell/orchestrator";
import { useLatestRequest } from "../shell/useLatestRequest";
import { wideOnlyTextClass } from "../shell/VisuallyHidden";

export type CentralSessionStatus = "checking" | "connected" | "disconnected";

export const SESSION_STATUS_LABELS: Record<CentralSessionStatus, string> = {
  checking: "確認中",
  connected: "接続済み",
  disconnected: "接続",
};

/**
 * The orchestrator commands fail with plain code strings, which mean nothing to the user: only an
 * error object's message is shown, anything else reads as one connection failure.
 */
export function sessionErrorText(error: unknown): string {
  return errorObjectMessageOf(error, "中央APIへ接続できませんでした。");
}

/** The header's orchestrator control: whether a token is stored, and the dialog that stores or removes it. */
export function CentralApiSessionButton({ onChanged }: { onChanged?: () => void }) {
  const configured = isCentralApiConfigured();
  const [status, setStatus] = useState<CentralSessionStatus>(configured ? "checking" : "disconnected");
  const [dialogOpen, setDialogOpen] = useState(false);
  // The token lives only here, never in storage, and is dropped once used or the dialog closes.
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // A failed read of the stored state, kept apart from the dialog's own errors: it stays on the
  // header (the user must see why the button only offers to connect) until a later read,
  // connect or disconnect succeeds.
  const [statusError, setStatusError] = useState("");
  const running = useRef(false);
  const beginStatus = useLatestRequest();
  const statusErrorId = useId();

  useEffect(() => {
    if (!configured) return;
    const isLatest = beginStatus();
    getCentralCredentialStatus().then(
      (connected) => {
        if (!isLatest()) return;
        setStatus(connected ? "connected" : "disconnected");
        setStatusError("");
      },
      (failure: unknown) => {
        if (!isLatest()) return;
        setStatus("disconnected");
        setStatusError(sessionErrorText(failure));
      },
    );
  }, [configured, beginStatus]);

  function close() {
    setDialogOpen(false);
    setToken("");
    setError("");
  }

  async function run(task: () => Promise<void>) {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await task();
      setStatusError("");
      close();
      onChanged?.();
    } catch (failure) {
      setError(sessionErrorText(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  }

  function connect(event: FormEvent) {
    event.preventDefault();
    if (token.trim() === "") return;
    void run(async () => {
      try {
        await connectCentralCredential(token);
        await verifyCentralSession();
      } catch (failure) {
        // The token may be stored even though the second check failed: show what is stored.
        await refreshStatus();
        throw failure;
      }
      setStatus("connected");
    });
  }

  async function refreshStatus() {
    try {
      setStatus((await getCentralCredentialStatus()) ? "connected" : "disconnected");
      setStatusError("");
    } catch {
      // the failure being shown is the one of the connect
    }
  }

  function disconnect() {
    void run(async () => {
      await clearCentralCredential();
      setStatus("disconnected");
    });
  }

  const connected = status === "connected";
  const label = configured ? SESSION_STATUS_LABELS[status] : "未設定";
  const failed = configured && statusError !== "";
  const shownError = error || statusError;

  return (
    <>
      <button
        type="button"
        className={`central-session central-session--${configured ? status : "unconfigured"}${failed ? " central-session--failed" : ""}`}
        // Narrow windows show the dot alone: its words lead the tooltip as they stay its name.
        title={`中央API ${label}（${configured ? "中央生成基盤のセッション接続" : `${CENTRAL_API_ORIGIN_SETTING} が未設定です`}）`}
        aria-describedby={failed ? statusErrorId : undefined}
        disabled={!configured || status === "checking"}
        onClick={() => setDialogOpen(true)}
      >
        <span className="central-session__dot" aria-hidden="true" />
        <span className={`${wideOnlyTextClass} central-session__label`}>中央API {label}</span>
      </button>
      {failed && (
        <span className="central-session__error" id={statusErrorId} role="status" title={statusError}>
          {statusError}
        </span>
      )}
      {dialogOpen && (
        <SessionDialog
          connected={connected}
          token={token}
          busy={busy}
          error={shownError}
          onToken={setToken}
          onConnect={connect}
          onDisconnect={disconnect}
          onClose={close}
        />
      )}
    </>
  );
}

interface SessionDialogProps {
  connected: boolean;
  token: string;
  busy: boolean;
  error: string;
  onToken(token: string): void;
  onConnect(event: FormEvent): void;
  onDisconnect(): void;
  onClose(): void;
}

/** The dialog that stores a token (or removes the stored one); the token field has the focus first. */
function SessionDialog({ connected, token, busy, error, onToken, onConnect, onDisconnect, onClose }: SessionDialogProps) {
  const titleId = useId();
  const layer = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLFormElement>(null);
  const tokenField = useRef<HTMLInputElement>(null);
  // The header behind stays readable: the button's own state and the status line speak for it.
  useModalLayer({ layer, dialog, initialFocus: tokenField, inertBehind: false, onEscape: onClose });
  return (
    <div
      className="central-session-backdrop"
      ref={layer}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <form className="central-session-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} ref={dialog} onSubmit={onConnect}>
        <div className="central-session-dialog__head">
          <DialogHeading eyebrow="CENTRAL EXECUTION" title="中央生成基盤へ接続" titleId={titleId} />
          <DialogCloseButton className="central-session-dialog__close" label="閉じる" onClose={onClose} />
        </div>
        <p className="central-session-dialog__note">
          管理者から共有されたトークンをシステムのキーリング（Secret Service）へ安全に保存し、すべてのウインドウと次回起動で共有します。
        </p>
        <label className="central-session-dialog__field">
          <span>APIトークン</span>
          <input
            type="password"
            ref={tokenField}
            autoComplete="off"
            spellCheck={false}
            placeholder={connected ? "接続済み（変更時のみ入力）" : "Bearerを除いたトークン"}
            value={token}
            onChange={(event) => onToken(event.target.value)}
          />
        </label>
        {error !== "" && (
          <p className="central-session-dialog__error" role="alert">
            {error}
          </p>
        )}
        <div className="central-session-dialog__actions">
          {connected && (
            <button type="button" className="secondary-action" disabled={busy} onClick={onDisconnect}>
              接続解除
            </button>
          )}
          <button type="submit" className="primary-action" disabled={busy || token.trim() === ""}>
            {busy ? "確認中…" : "接続を確認"}
          </button>
        </div>
      </form>
    </div>
  );
}
