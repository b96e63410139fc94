import { accountTypeLabel } from "../accounts/templateAccount";
import "./AccountTypeBadge.css";

/** "Type B" with the type's label, coloured per type. */
export function AccountTypeBadge({ type }: { type: string }) {
  const label = accountTypeLabel(type);
  return (
    <p className={`account-type-badge account-type-badge--${type}`}>
      <strong>Type {type}</strong>
      {label !== undefined && <span>{label}</span>}
    </p>
  );
}
