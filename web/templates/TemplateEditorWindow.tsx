import { lazy, Suspense } from "react";

// The editor is its own chunk with its own style sheet, loaded only when this window opens.
const TeacherVideoEditorSpike = lazy(() => import("../shell/TeacherVideoEditorSpike"));

export function TemplateEditorWindow() {
  return (
    <main data-window="template-editor">
      <Suspense fallback={null}>
        <TeacherVideoEditorSpike />
      </Suspense>
    </main>
  );
}
