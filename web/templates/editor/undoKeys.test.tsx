import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { undoKeyAction, useUndoRedoKeys } from "./undoKeys";

afterEach(cleanup);

describe("undo keys", () => {
  it.each([
    [{ key: "z", metaKey: true, ctrlKey: false, shiftKey: false }, "undo"],
    [{ key: "z", metaKey: false, ctrlKey: true, shiftKey: false }, "undo"],
    [{ key: "Z", metaKey: false, ctrlKey: true, shiftKey: true }, "redo"],
    [{ key: "z", metaKey: false, ctrlKey: false, shiftKey: false }, undefined],
    [{ key: "y", metaKey: false, ctrlKey: true, shiftKey: false }, undefined],
  ])("%o → %s", (event, action) => {
    expect(undoKeyAction(event)).toBe(action);
  });

  it("take Control-Z from a text field for the document's history", () => {
    const undo = vi.fn();
    const redo = vi.fn();
    const fieldHandler = vi.fn();
    function Editor() {
      useUndoRedoKeys(undo, redo);
      return <input aria-label="内容" onKeyDown={fieldHandler} />;
    }
    const view = render(<Editor />);
    const field = view.getByLabelText("内容");
    const event = new KeyboardEvent("keydown", { key: "z", ctrlKey: true, bubbles: true, cancelable: true });
    field.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(undo).toHaveBeenCalledTimes(1);
    expect(fieldHandler).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: "Z", metaKey: true, shiftKey: true });
    expect(redo).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(field, { key: "a", ctrlKey: true });
    expect(fieldHandler).toHaveBeenCalledTimes(1);
  });
});
