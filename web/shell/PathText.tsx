import { Fragment } from "react";
import { MarkedText } from "./DataText";
import "./PathText.css";

/**
 * A path that wraps only after a "/": a folder or file name ("teacher-video") is never split. The
 * path is an isolate of its own and shows its direction controls as marks, so a name cannot reorder
 * itself into another extension nor the words around it.
 */
export function PathText({ path }: { path: string }) {
  const segments = path.split(/(?<=\/)/);
  return (
    <bdi className="path-text">
      {segments.map((segment, index) => (
        <Fragment key={index}>
          {index > 0 && <wbr />}
          <span className="path-text__segment">
            <MarkedText text={segment} />
          </span>
        </Fragment>
      ))}
    </bdi>
  );
}
