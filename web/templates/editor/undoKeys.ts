// Command-Z and Control-Z belong to the document everywhere in the editor's window, text fields
// included: a field's own typing undo would otherwise step back through text the history already
// holds, and the two would disagree about what the last change was.
import { useEffect } from "react";

export type UndoKeyAction = "undo" | "redo";

export function undoKeyAction(event: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "shiftKey">): UndoKeyAction | undefined {
  if (!(event.metaKey || event.ctrlKey) || event.key.toLowerCase() !== "z") return undefined;
  return event.shiftKey ? "redo" : "undo";
}

export function useUndoRedoKeys(undo: () => void, redo: () => void, target: Window = window): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const action = undoKeyAction(event);
      if (action === undefined) return;
      event.preventDefault();
      event.stopPropagation();
      if (action === "undo") undo();
      else redo();
    };
    // Capture phase, so a field that handles the key itself never sees it first.
    target.addEventListener("keydown", onKeyDown, true);
    return () => target.removeEventListener("keydown", onKeyDown, true);
  }, [undo, redo, target]);
}
