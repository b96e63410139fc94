import type { ReactNode } from "react";
import "./Pill.css";

/** A rounded label (a chip): the shared shape, with the view's class for its colours and size. */
export function Pill({ className, children }: { className: string; children: ReactNode }) {
  return <span className={`pill ${className}`}>{children}</span>;
}
