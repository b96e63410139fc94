import { useEffect, useState } from "react";
import { afterFrame, lazyComponent } from "../shell/lazyComponent";
import type { TeacherVideoBlueprint, TeacherVideoBlueprintInput } from "./blueprint";
import "./LazyTeacherVideoEditor.css";

// The editor with its timeline, handle and graph components and their style sheet is a chunk of
// its own, fetched (with the files it needs, preloaded together) when the template-editor window
// has drawn its first frame, or else the first time the blueprint section opens; the main window
// never loads it. No Suspense boundary: React holds content that arrives soon after a fallback back
// for a fixed interval, which every opening of the window would wait out.
export const BlueprintEditorModule = lazyComponent(() => import("./editor/BlueprintEditor").then((module) => module.BlueprintEditor));

/** The fields of an account that the editor shows. */
export interface EditorAccount {
  slug: string;
  displayName?: string;
}

export interface LazyTeacherVideoEditorProps {
  root?: string;
  account: EditorAccount;
  templateVersionId?: string;
  teacherVideoUrl?: string;
  blueprint?: TeacherVideoBlueprint | TeacherVideoBlueprintInput;
}

export function BlueprintLoading() {
  return (
    <section className="blueprint-loading" aria-busy="true">
      <span className="blueprint-loading-mark" aria-hidden="true" />
      <p>ブループリントを読み込んでいます…</p>
    </section>
  );
}

export function LazyTeacherVideoEditor({ root, account, templateVersionId, teacherVideoUrl, blueprint }: LazyTeacherVideoEditorProps) {
  const [ready, setReady] = useState(false);
  // The editor's style sheet and its first render (a few hundred milliseconds of the page's thread)
  // come after the frame that shows the window's layout, so the window never opens blank.
  useEffect(() => {
    let current = true;
    const cancel = afterFrame(() => void BlueprintEditorModule.preload().then(() => current && setReady(true)));
    return () => {
      current = false;
      cancel();
    };
  }, []);
  if (!ready) return <BlueprintLoading />;
  return (
    <BlueprintEditorModule
      root={root}
      accountSlug={account.slug}
      accountName={account.displayName}
      templateVersionId={templateVersionId}
      teacherVideoUrl={teacherVideoUrl}
      initialBlueprint={blueprint}
    />
  );
}
