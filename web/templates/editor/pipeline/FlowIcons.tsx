// The node icons: 24 × 24 line drawings in the current colour.
import type { ReactNode } from "react";

const paths: Readonly<Record<string, ReactNode>> = {
  "ai-planning": (
    <>
      <path d="M6 3h9l3 3v15H6z" />
      <path d="M15 3v3h3" />
      <path d="M9 11h6M9 15h4" />
      <path d="M17.5 14.5l.8 1.7 1.7.8-1.7.8-.8 1.7-.8-1.7-1.7-.8 1.7-.8z" />
    </>
  ),
  "person-video": (
    <>
      <rect x="7" y="2.5" width="10" height="19" rx="2" />
      <circle cx="12" cy="9" r="2.5" />
      <path d="M8.5 17c.7-2.2 2-3.2 3.5-3.2s2.8 1 3.5 3.2" />
    </>
  ),
  "asset-library": (
    <>
      <rect x="3" y="5" width="14" height="14" rx="2" />
      <path d="M7 2.5h12a2 2 0 0 1 2 2v12" />
      <path d="M3 15l4-4 3 3 2-2 5 5" />
      <circle cx="12.5" cy="9" r="1.3" />
    </>
  ),
  camera: (
    <>
      <path d="M3 8a2 2 0 0 1 2-2h2.5l1.5-2h6l1.5 2H19a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
      <circle cx="12" cy="13" r="3.5" />
    </>
  ),
  "ai-edit": (
    <>
      <rect x="3" y="5" width="18" height="14" rx="2" />
      <path d="M3 9h18M7 5v4M11 5v4M15 5v4" />
      <path d="M10 12.5v4l3.5-2z" />
    </>
  ),
  reel: (
    <>
      <rect x="6.5" y="2.5" width="11" height="19" rx="2.5" />
      <path d="M10.5 9.5v5l4-2.5z" />
      <path d="M10 19h4" />
    </>
  ),
};

/** The node's icon; a node without one, or with an unknown one, gets the AI editing icon. */
export function FlowIcon({ icon }: { icon: string | undefined }) {
  const drawing = (icon !== undefined && paths[icon]) || paths["ai-edit"];
  return (
    <svg
      className="blueprint-flow-icon"
      width="24"
      height="24"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.6"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {drawing}
    </svg>
  );
}
