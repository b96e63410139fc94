import { useId, useState } from "react";
import "./fields.css";

export interface NumberFieldProps {
  label: string;
  value: number | undefined;
  min: number;
  max?: number;
  step?: number;
  onChange(value: number): void;
  /** A label for assistive technology when the visible label is shared with other fields. */
  accessibleLabel?: string;
}

/**
 * A labelled number input. A typed number is handed on as it is, without clamping to the range;
 * while the field has the focus it keeps what is being typed, so an intermediate text such as
 * "-" or "" is not forced back to a number (and never reaches the document as one).
 */
export function NumberField({ label, value, min, max, step = 1, onChange, accessibleLabel }: NumberFieldProps) {
  const id = useId();
  const [typing, setTyping] = useState<string | undefined>(undefined);
  const shown = typing ?? (typeof value === "number" && Number.isFinite(value) ? String(value) : "");
  return (
    <div className="blueprint-field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        type="number"
        inputMode="decimal"
        min={min}
        max={max}
        step={step}
        value={shown}
        aria-label={accessibleLabel}
        onChange={(event) => {
          setTyping(event.target.value);
          const typed = event.target.value.trim() === "" ? Number.NaN : Number(event.target.value);
          if (Number.isFinite(typed)) onChange(typed);
        }}
        onBlur={() => setTyping(undefined)}
      />
    </div>
  );
}
