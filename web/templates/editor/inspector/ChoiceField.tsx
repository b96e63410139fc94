import { useId, type ReactNode } from "react";
import "./fields.css";

export interface Choice<T extends string> {
  id: T;
  label: string;
}

export interface ChoiceFieldProps<T extends string> {
  label: string;
  value: T | undefined;
  choices: readonly Choice<T>[];
  onChange(value: T): void;
  /** An accessible name that differs from the visible label. */
  accessibleLabel?: string;
  hint?: ReactNode;
}

/** A labelled choice; a stored value outside the choices is shown as it is, so nothing is lost by looking. */
export function ChoiceField<T extends string>({ label, value, choices, onChange, accessibleLabel, hint }: ChoiceFieldProps<T>) {
  const id = useId();
  const known = value === undefined || choices.some((choice) => choice.id === value);
  return (
    <div className="blueprint-field">
      <label htmlFor={id}>{label}</label>
      <select id={id} value={value ?? ""} aria-label={accessibleLabel} onChange={(event) => onChange(event.target.value as T)}>
        {value === undefined && <option value="" disabled hidden />}
        {!known && <option value={value}>{value}</option>}
        {choices.map((choice) => (
          <option key={choice.id} value={choice.id}>
            {choice.label}
          </option>
        ))}
      </select>
      {hint !== undefined && <p className="blueprint-field-hint">{hint}</p>}
    </div>
  );
}
