import type { SelectHTMLAttributes } from "react";
import "./EllipsisSelect.css";

export interface EllipsisSelectProps extends SelectHTMLAttributes<HTMLSelectElement> {
  /** The chosen option's text, as the select would show it. */
  shown: string;
  /** The view's classes of the box holding the two, and of the copy drawn over the select. */
  fieldClassName?: string;
  shownClassName?: string;
}

const classes = (shared: string, own: string | undefined) => (own ? `${shared} ${own}` : shared);

/**
 * A select whose chosen name ends in "…" when it is longer than the room. WebKitGTK ignores
 * text-overflow in a select and cuts a long name at its edge, even inside a character, so a copy of
 * the name is drawn over the select's own text, which stays unseen. The select stays the control
 * (clicks go through the copy) and carries the name for assistive technology. The view gives the
 * copy the select's text box: the same font and the select's padding plus its border.
 */
export function EllipsisSelect({ shown, fieldClassName, shownClassName, className, children, ...select }: EllipsisSelectProps) {
  return (
    <span className={classes("ellipsis-select", fieldClassName)}>
      <select {...select} className={classes("ellipsis-select__control", className)}>
        {children}
      </select>
      <span className={classes("ellipsis-select__shown", shownClassName)} aria-hidden="true">
        {shown}
      </span>
    </span>
  );
}
