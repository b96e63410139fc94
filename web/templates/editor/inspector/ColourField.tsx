import { useId } from "react";
import "./fields.css";

export interface ColourFieldProps {
  label: string;
  value: string | undefined;
  onChange(value: string): void;
}

/** The colour input shows only "#rrggbb"; any other stored text shows as black until changed. */
export function colourInputValue(value: string | undefined): string {
  return typeof value === "string" && /^#[0-9a-f]{6}$/i.test(value) ? value.toLowerCase() : "#000000";
}

export function ColourField({ label, value, onChange }: ColourFieldProps) {
  const id = useId();
  return (
    <div className="blueprint-field blueprint-field--colour">
      <label htmlFor={id}>{label}</label>
      <span className="blueprint-colour-input">
        <input id={id} type="color" value={colourInputValue(value)} onChange={(event) => onChange(event.target.value)} />
        <code>{colourInputValue(value)}</code>
      </span>
    </div>
  );
}
