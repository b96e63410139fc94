import type { ReactNode } from "react";
import "./VisuallyHidden.css";

/** The class of the one visually-hidden rule, for elements that are not a plain span (a file input). */
export const visuallyHiddenClass = "visually-hidden";

/** Words shown only in windows wider than 760 px; narrower, they are for assistive technology only. */
export const wideOnlyTextClass = `${visuallyHiddenClass} wide-only-text`;

/** Text for assistive technology only. */
export function VisuallyHidden({ children }: { children: ReactNode }) {
  return <span className={visuallyHiddenClass}>{children}</span>;
}
