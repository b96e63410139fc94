import "./LibraryGate.css";

export interface LibraryGateProps {
  eyebrow: string;
  title: string;
  message?: string;
  busy?: boolean;
  onChooseRoot?: () => void;
}

/** The whole page while no library is open: opening one, or asking for a folder. */
export function LibraryGate({ eyebrow, title, message, busy = false, onChooseRoot }: LibraryGateProps) {
  return (
    <main className="library-gate" aria-busy={busy}>
      <div className={`library-gate__reel${busy ? " library-gate__reel--moving" : ""}`} aria-hidden="true">
        VL
      </div>
      <div className="eyebrow">{eyebrow}</div>
      <h1>{title}</h1>
      <p className="library-gate__message">{message ?? "共有 public とアカウント定義を確認しています。"}</p>
      {onChooseRoot && (
        <button type="button" className="primary-action" onClick={onChooseRoot}>
          フォルダを選択
        </button>
      )}
    </main>
  );
}
