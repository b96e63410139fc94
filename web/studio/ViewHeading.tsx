import type { ReactNode } from "react";
import "./ViewHeading.css";

export interface ViewHeadingProps {
  eyebrow: string;
  title: string;
  /** A paragraph under the title. */
  lead?: string;
  /** The section's action, at the right end of the row. */
  children?: ReactNode;
}

export function ViewHeading({ eyebrow, title, lead, children }: ViewHeadingProps) {
  return (
    <div className="tolmira-view-heading tolmira-split">
      <div>
        <p className="tolmira-studio__eyebrow">{eyebrow}</p>
        <h1>{title}</h1>
        {lead && <p>{lead}</p>}
      </div>
      {children}
    </div>
  );
}
