import { type FormEvent, useId, useState } from "react";
// These screens carry a root class of their own, so they bring the palette before their sheet.
import "./theme.css";
import "./JoinScreen.css";
import { joinProject } from "./commands";
import { ENROLLMENT_KEY_LENGTH, formatEnrollmentKey, studioErrorMessage } from "./format";
import { StudioBrand } from "./StudioBrand";

export function StudioLoadingScreen() {
  return (
    <div className="tolmira-join tolmira-join--loading">
      <StudioBrand className="tolmira-studio__brand tolmira-join__brand" />
      <div className="tolmira-join__bar" aria-hidden="true" />
      <p className="tolmira-join__loading-text" role="status">
        参加中のプロジェクトを確認しています
      </p>
    </div>
  );
}

export interface JoinScreenProps {
  initialError: string | null;
  canCancel: boolean;
  onCancel: () => void;
  onJoined: (projectId: string) => Promise<void>;
}

export function JoinScreen({ initialError, canCancel, onCancel, onJoined }: JoinScreenProps) {
  const [key, setKey] = useState("");
  const [termsAccepted, setTermsAccepted] = useState(false);
  const [busy, setBusy] = useState(false);
  // Taken once: a later studio error belongs to the workspace, not to this attempt.
  const [error, setError] = useState<string | null>(initialError);
  const keyFieldId = useId();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const joined = await joinProject(key, termsAccepted);
      await onJoined(joined.projectId);
    } catch (failure) {
      setError(studioErrorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  const ready = !busy && key.length === ENROLLMENT_KEY_LENGTH && termsAccepted;

  return (
    <div className="tolmira-join">
      <section className="tolmira-join__intro">
        <StudioBrand className="tolmira-studio__brand tolmira-join__brand" />
        <p className="tolmira-join__lead">
          <span className="tolmira-join__lead-line">企業から受け取った</span>
          <span className="tolmira-join__lead-line">参加キーで</span>
          <span className="tolmira-join__lead-line">SNS運用を始めます。</span>
        </p>
        <div className="tolmira-join__route" aria-hidden="true">
          <span className="tolmira-join__node">企業</span>
          <span className="tolmira-join__line" />
          <span className="tolmira-join__badge">KEY</span>
          <span className="tolmira-join__line" />
          <span className="tolmira-join__node">あなた</span>
        </div>
      </section>
      <section className="tolmira-join__panel">
        <form className="tolmira-join__form" onSubmit={(event) => void submit(event)}>
          <p className="tolmira-studio__eyebrow">JOIN A PROJECT</p>
          <h1 className="tolmira-join__title">プロジェクトへ参加</h1>
          <p className="tolmira-join__note">会社のSNSパスワードやOAuth情報は必要ありません。</p>
          <label className="tolmira-join__label" htmlFor={keyFieldId}>
            参加キー
          </label>
          <input
            id={keyFieldId}
            className="tolmira-join__key"
            name="enrollment-key"
            value={key}
            placeholder="XXXX-XXXX-XXXX-XXXX"
            autoComplete="off"
            spellCheck={false}
            autoCapitalize="characters"
            inputMode="text"
            onChange={(event) => setKey(formatEnrollmentKey(event.target.value))}
          />
          <label className="tolmira-join__terms">
            <input type="checkbox" checked={termsAccepted} onChange={(event) => setTermsAccepted(event.target.checked)} />
            <span>利用規約とプライバシーポリシーを確認し、この端末で参加します</span>
          </label>
          {error && (
            <div className="tolmira-studio__error" role="alert">
              {error}
            </div>
          )}
          <button type="submit" className="tolmira-join__submit" disabled={!ready}>
            {busy ? "参加しています" : "このキーで参加"}
          </button>
          {canCancel && (
            <button type="button" className="tolmira-join__cancel" onClick={onCancel}>
              キャンセル
            </button>
          )}
        </form>
      </section>
    </div>
  );
}
