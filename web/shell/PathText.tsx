import { Fragment } from "react";
import "./PathText.css";

/** A path that wraps only after a "/": a folder or file name ("teacher-video") is never split. */
export function PathText({ path }: { path: string }) {
  const segments = path.split(/(?<=\/)/);
  return (
    <span className="path-text">
      {segments.map((segment, index) => (
        <Fragment key={index}>
          {index > 0 && <wbr />}
          <span className="path-text__segment">{segment}</span>
        </Fragment>
      ))}
    </span>
  );
}
