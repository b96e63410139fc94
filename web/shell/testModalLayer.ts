// The keyboard check every dialog and drawer on the modal layer goes through in its tests.
import { act, fireEvent } from "@testing-library/react";
import { expect } from "vitest";

export interface ModalKeyboardCase {
  /**
   * The element that opens the dialog, focused before `open` runs; without one, a button of the
   * test's own outside the page (for a dialog rendered straight from its test).
   */
  opener?: () => HTMLElement;
  /** Opens the dialog; given the opener, for a dialog that is told where the focus goes back to. */
  open(opener: HTMLElement): unknown;
  /** The dialog's first and last elements in the tab order. */
  first(): HTMLElement;
  last(): HTMLElement;
  /**
   * Checks that Escape asked the dialog to close, and finishes the closing where the owner is a
   * stand-in (by unmounting the dialog).
   */
  closed(): unknown;
}

/** A key pressed where the focus is, as the browser sends it; whether the page took the key over. */
function press(init: KeyboardEventInit): boolean {
  return !fireEvent.keyDown(document.activeElement ?? document.body, { bubbles: true, cancelable: true, ...init });
}

const SHIFT_TABS: [string, KeyboardEventInit][] = [
  ["Shift+Tab", { key: "Tab", code: "Tab", shiftKey: true }],
  // WebKitGTK's Shift+Tab (GDK's ISO_Left_Tab): no key name, only the key's code.
  ["WebKitGTK's Shift+Tab", { key: "Unidentified", code: "Tab", shiftKey: true }],
];

/**
 * Opens the dialog from its opener and checks the keyboard stays inside it: Tab from the last
 * element goes to the first, Shift+Tab (in both forms) from the first to the last, Escape closes
 * it, and the focus is back on the opener once it is gone.
 */
export async function expectModalKeyboard(modal: ModalKeyboardCase) {
  let own: HTMLButtonElement | undefined;
  const opener = modal.opener?.() ?? (own = Object.assign(document.body.appendChild(document.createElement("button")), { type: "button", textContent: "開く" }));
  try {
    opener.focus();
    expect(document.activeElement, "the opener has the focus").toBe(opener);
    await act(async () => {
      await modal.open(opener);
    });

    modal.last().focus();
    expect(press({ key: "Tab", code: "Tab" }), "Tab is taken over").toBe(true);
    expect(document.activeElement, "Tab from the last element").toBe(modal.first());
    for (const [name, init] of SHIFT_TABS) {
      modal.first().focus();
      expect(press(init), `${name} is taken over`).toBe(true);
      expect(document.activeElement, `${name} from the first element`).toBe(modal.last());
    }

    press({ key: "Escape", code: "Escape" });
    await act(async () => {
      await modal.closed();
    });
    expect(document.activeElement, "the focus is back on the opener").toBe(opener);
  } finally {
    own?.remove();
  }
}
