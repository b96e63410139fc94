// "書き出す": the current document as a JSON file the user keeps or hands on.
import type { TeacherVideoBlueprint } from "../blueprint";

export function blueprintExportText(document: TeacherVideoBlueprint): string {
  return `${JSON.stringify(document, null, 2)}\n`;
}

export function blueprintExportFileName(document: TeacherVideoBlueprint): string {
  return `${document.accountSlug}-${document.id}.json`;
}

/**
 * Offers the document as a download. Inside the desktop shell the web view hands the download to
 * the program, which asks where to keep it.
 */
export function downloadBlueprint(document: TeacherVideoBlueprint, page: Document = window.document): void {
  const url = URL.createObjectURL(new Blob([blueprintExportText(document)], { type: "application/json" }));
  const link = page.createElement("a");
  link.href = url;
  link.download = blueprintExportFileName(document);
  link.hidden = true;
  page.body.append(link);
  try {
    link.click();
  } finally {
    link.remove();
    // The download has taken its copy of the bytes by the time the click returns.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
}
