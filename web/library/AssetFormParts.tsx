import "./AssetFormParts.css";
import { type ReactNode, useEffect, useRef } from "react";
import type { AccountDefinition } from "../accounts/types";

interface DiscardQuestionProps {
  title: string;
  /** What the answer to give up loses ("この登録内容"). */
  lost: string;
  keepLabel: string;
  busy: boolean;
  /** The answers when the dialog was asked to close; the question then comes first. */
  closing: { onKeep: () => void; onDiscard: () => void } | undefined;
  /** The account whose switch waits for this dialog, and the answers to that switch. */
  pendingAccount: AccountDefinition | undefined;
  onKeepAccount: () => void;
  onSwitch: () => void;
}

/**
 * The amber question shown before unsaved input is thrown away: when the dialog is asked to close
 * (the answer that keeps the input takes the focus), or while the account context holds a switch
 * that waits for this dialog.
 */
export function DiscardQuestion(props: DiscardQuestionProps) {
  if (props.closing !== undefined) {
    return (
      <SwitchWarning
        title={props.title}
        text={`閉じると、${props.lost}は失われます。`}
        keepLabel={props.keepLabel}
        discardLabel="破棄して閉じる"
        focusKeep
        busy={props.busy}
        onKeep={props.closing.onKeep}
        onDiscard={props.closing.onDiscard}
      />
    );
  }
  if (props.pendingAccount === undefined) return null;
  return (
    <SwitchWarning
      title={props.title}
      text={`${props.pendingAccount.displayName}へ切り替えると、${props.lost}は失われます。`}
      keepLabel={props.keepLabel}
      discardLabel="破棄して切り替える"
      busy={props.busy}
      onKeep={props.onKeepAccount}
      onDiscard={props.onSwitch}
    />
  );
}

function SwitchWarning(props: {
  title: string;
  text: string;
  keepLabel: string;
  discardLabel: string;
  focusKeep?: boolean;
  busy: boolean;
  onKeep: () => void;
  onDiscard: () => void;
}) {
  // The focus moves here without the user's doing, so it shows where it went.
  const keep = useRef<HTMLButtonElement>(null);
  const { focusKeep } = props;
  useEffect(() => {
    if (focusKeep) keep.current?.focus({ focusVisible: true });
  }, [focusKeep]);
  return (
    <div className="registration-switch-warning" role="alertdialog" aria-label={props.title}>
      <div>
        <strong>{props.title}</strong>
        <p>{props.text}</p>
      </div>
      <div className="registration-switch-warning__actions">
        <button type="button" className="secondary-action" ref={keep} disabled={props.busy} onClick={props.onKeep}>
          {props.keepLabel}
        </button>
        <button type="button" className="danger-action" disabled={props.busy} onClick={props.onDiscard}>
          {props.discardLabel}
        </button>
      </div>
    </div>
  );
}

/** The finished step of both dialogs: a check mark, what was done, and what the caller adds. */
export function SuccessView({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="registration-success" role="status">
      <div className="registration-success__mark" aria-hidden="true">
        ✓
      </div>
      <h3>{title}</h3>
      {children}
    </div>
  );
}

export function RegistrationStep({ number, title, children }: { number: string; title: string; children: ReactNode }) {
  return (
    <section className="registration-step">
      <h3 className="registration-step__heading">
        <span>{number}</span>
        {title}
      </h3>
      {children}
    </section>
  );
}

export function Field({ label, children, wide = false }: { label: string; children: ReactNode; wide?: boolean }) {
  return (
    <label className={wide ? "registration-field registration-field--wide" : "registration-field"}>
      <span>{label}</span>
      {children}
    </label>
  );
}

/** The options of a licence status select, in the order both dialogs show them. */
export function LicenseOptions() {
  return (
    <>
      <option value="review_required">確認待ち</option>
      <option value="verified">確認済み</option>
      <option value="restricted">制限あり</option>
    </>
  );
}
