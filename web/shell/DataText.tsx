import { Fragment } from "react";
import { boundedText, markedParts } from "./textFromData";
import "./DataText.css";

/**
 * A name, title, label, tag or caption from data in an isolate of its own, so that its direction
 * neither reorders the words the program puts around it nor takes theirs. A name or title is
 * bounded; `whole` keeps a running text (a description, a caption) as it is.
 */
export function DataText({ text, whole = false, className }: { text: string; whole?: boolean; className?: string }) {
  return <bdi className={className}>{whole ? text : boundedText(text)}</bdi>;
}

/** The parts of a file name or path, its direction controls drawn as marks. */
export function MarkedText({ text }: { text: string }) {
  return markedParts(text).map((part, index) =>
    part.mark ? (
      <span key={index} className="direction-mark">
        {part.text}
      </span>
    ) : (
      part.text
    ),
  );
}

/** A file name from data: isolated, with its direction controls shown as marks instead of obeyed. */
export function FileNameText({ name, className }: { name: string; className?: string }) {
  return (
    <bdi className={className}>
      <MarkedText text={name} />
    </bdi>
  );
}

/**
 * Values from data in one line, each in an isolate of its own, so that one value's direction cannot
 * run into the separator and the values after it; `empty` when there are none.
 */
export function DataList({ values, separator = " / ", empty }: { values: readonly string[]; separator?: string; empty: string }) {
  if (values.length === 0) return empty;
  return values.map((value, index) => (
    <Fragment key={index}>
      {index > 0 && separator}
      <bdi>{value}</bdi>
    </Fragment>
  ));
}
