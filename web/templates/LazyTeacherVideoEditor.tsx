import { lazy, Suspense } from "react";
import type { TeacherVideoBlueprint, TeacherVideoBlueprintInput } from "./blueprint";
import "./LazyTeacherVideoEditor.css";

// The editor with its timeline, handle and graph components and their style sheet is a chunk of
// its own, fetched (with the files it needs, preloaded together) the first time the blueprint
// section opens; the main window never loads it.
const BlueprintEditor = lazy(() => import("./editor/BlueprintEditor").then((module) => ({ default: module.BlueprintEditor })));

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
  return (
    <Suspense fallback={<BlueprintLoading />}>
      <BlueprintEditor
        root={root}
        accountSlug={account.slug}
        accountName={account.displayName}
        templateVersionId={templateVersionId}
        teacherVideoUrl={teacherVideoUrl}
        initialBlueprint={blueprint}
      />
    </Suspense>
  );
}
