import type { ReactNode, Ref } from "react";

/** The eyebrow and title a dialog or drawer is labelled by (its `aria-labelledby` names `titleId`). */
export function DialogHeading({
  eyebrow,
  eyebrowClassName = "eyebrow",
  title,
  titleId,
}: {
  eyebrow?: string;
  eyebrowClassName?: string;
  title: ReactNode;
  titleId?: string;
}) {
  // The shared eyebrow is a block of its own; a view's own kicker is a paragraph its sheet spaces.
  const Eyebrow = eyebrowClassName === "eyebrow" ? "div" : "p";
  return (
    <div>
      {eyebrow !== undefined && <Eyebrow className={eyebrowClassName}>{eyebrow}</Eyebrow>}
      <h2 id={titleId}>{title}</h2>
    </div>
  );
}

/** The × that closes a dialog or drawer; its label says what it closes. */
export function DialogCloseButton({ className, label, onClose, ref }: { className: string; label: string; onClose: () => void; ref?: Ref<HTMLButtonElement> }) {
  return (
    <button ref={ref} type="button" className={className} aria-label={label} onClick={onClose}>
      ×
    </button>
  );
}
