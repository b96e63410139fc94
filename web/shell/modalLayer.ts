// A modal layer over the whole page: while it is open the rest of the page is inert and hidden from
// assistive technology, the keyboard stays inside the dialog, and Escape asks the owner to close.
import { type RefObject, useEffect, useRef } from "react";

const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex]";

/**
 * The elements Tab may reach inside a container, in document order: links with an address, buttons
 * not taken out of the order, enabled form controls (a disabled fieldset disables its controls) and
 * other elements with a tab index; nothing carrying the `hidden` attribute or inside such an element.
 */
export function focusableElements(container: Element): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !element.matches(":disabled") &&
      !(element instanceof HTMLInputElement && element.type === "hidden") &&
      element.closest("[hidden]") === null,
  );
}

/**
 * Whether a key event is the Tab key. WebKitGTK reports Shift+Tab (GDK's ISO_Left_Tab) with the
 * key "Unidentified" and only the code "Tab", so the key alone would let Shift+Tab out of a trap.
 */
export function isTabKey(event: Pick<KeyboardEvent, "key" | "code">): boolean {
  return event.key === "Tab" || (event.key === "Unidentified" && event.code === "Tab");
}

interface SiblingState {
  element: Element;
  inert: string | null;
  ariaHidden: string | null;
}

function restoreAttribute(element: Element, name: string, value: string | null) {
  if (value === null) element.removeAttribute(name);
  else element.setAttribute(name, value);
}

export interface ModalLayerOptions {
  /** The layer; its siblings are made inert while it is mounted. */
  layer: RefObject<HTMLElement | null>;
  /** The dialog inside the layer that keeps the keyboard focus. */
  dialog: RefObject<HTMLElement | null>;
  /** Takes the focus on opening (else the first focusable element of the dialog). */
  initialFocus?: RefObject<HTMLElement | null>;
  /** Gets the focus back on closing when still in the document (else what had the focus before). */
  returnFocus?: HTMLElement | null;
  onEscape: () => void;
}

export function useModalLayer({ layer, dialog, initialFocus, returnFocus, onEscape }: ModalLayerOptions) {
  // The latest handler, read by the one key listener installed for the layer's lifetime.
  const escape = useRef(onEscape);
  escape.current = onEscape;
  const focusBack = useRef(returnFocus);
  focusBack.current = returnFocus;
  // Read while rendering the layer for the first time, before the dialog takes the focus.
  const opener = useRef(document.activeElement instanceof HTMLElement ? document.activeElement : null);

  useEffect(() => {
    const layerElement = layer.current;
    const openerElement = opener.current;
    const siblings: SiblingState[] = [];
    const parent = layerElement?.parentElement;
    if (layerElement && parent) {
      for (const element of parent.children) {
        if (element === layerElement) continue;
        siblings.push({ element, inert: element.getAttribute("inert"), ariaHidden: element.getAttribute("aria-hidden") });
        element.setAttribute("inert", "");
        element.setAttribute("aria-hidden", "true");
      }
    }
    const first = initialFocus?.current ?? (dialog.current ? focusableElements(dialog.current)[0] : undefined);
    first?.focus();

    // On the document, not the dialog: a button that disables itself while its work runs drops the
    // focus to the body, and the keyboard must still not leave the dialog.
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.isComposing) return;
      if (event.key === "Escape") {
        event.preventDefault();
        escape.current();
        return;
      }
      if (!isTabKey(event) || !dialog.current) return;
      const focusable = focusableElements(dialog.current);
      event.preventDefault();
      if (focusable.length === 0) return;
      const index = focusable.indexOf(document.activeElement as HTMLElement);
      const last = focusable.length - 1;
      const next = event.shiftKey ? (index <= 0 ? last : index - 1) : index < 0 || index === last ? 0 : index + 1;
      focusable[next]!.focus();
    };
    document.addEventListener("keydown", onKeyDown);

    return () => {
      document.removeEventListener("keydown", onKeyDown);
      for (const { element, inert, ariaHidden } of siblings) {
        restoreAttribute(element, "inert", inert);
        restoreAttribute(element, "aria-hidden", ariaHidden);
      }
      const target = focusBack.current !== undefined ? focusBack.current : openerElement;
      if (target?.isConnected) target.focus();
    };
    // Installed once for the layer's lifetime (the element references stay the same objects); the
    // handlers are read through references.
  }, [layer, dialog, initialFocus]);
}
