import type { ReactNode } from "react";
import "./VisuallyHidden.css";

/** The class of the one visually-hidden rule, for elements that are not a plain span (a file input). */
export const visuallyHiddenClass = "visually-hidden";

/** Text for assistive technology only. */
export function VisuallyHidden({ children }: { children: ReactNode }) {
  return <span className={visuallyHiddenClass}>{children}</span>;
}
