// The one modal layer of every dialog and drawer: while it is open the page behind is inert and
// hidden from assistive technology, the keyboard stays inside the dialog, Escape asks the owner to
// close, and on closing the focus goes back to where it came from.
import { type RefObject, useEffect, useRef } from "react";

const FOCUSABLE =
  "a[href], area[href], button, input, select, textarea, iframe, details > summary:first-of-type, audio[controls], video[controls], [contenteditable]:not([contenteditable='false']), [tabindex]";

/** Whether the element, or an element holding it inside the container, is out of sight or of the order. */
function isHidden(element: HTMLElement, container: Element): boolean {
  if (getComputedStyle(element).visibility === "hidden") return true;
  for (let current: Element | null = element; current && current !== container.parentElement; current = current.parentElement) {
    if (current.hasAttribute("hidden") || current.getAttribute("aria-hidden") === "true") return true;
    if (getComputedStyle(current).display === "none") return true;
    // A shut disclosure shows only its summary.
    const parent: Element | null = current.parentElement;
    if (parent instanceof HTMLDetailsElement && !parent.open && parent.querySelector(":scope > summary") !== current) return true;
  }
  return false;
}

/** A radio button other than its group's one stop (the checked one, else the group's first) is reached with the arrows. */
function isOffStopRadio(element: HTMLElement, candidates: HTMLElement[]): boolean {
  if (!(element instanceof HTMLInputElement) || element.type !== "radio" || element.name === "") return false;
  const group = candidates.filter(
    (other): other is HTMLInputElement => other instanceof HTMLInputElement && other.type === "radio" && other.name === element.name && other.form === element.form,
  );
  const stop = group.find((radio) => radio.checked) ?? group[0];
  return stop !== element;
}

/**
 * The elements Tab may reach inside a container, in document order: links with an address, buttons,
 * enabled form controls (a disabled fieldset disables its controls), media with controls and other
 * elements with a tab index, less those taken out of the order (a negative tab index), hidden
 * inputs, anything out of sight (the `hidden` attribute, `display: none`, `visibility: hidden`)
 * or hidden from assistive technology, and of a radio group only its one stop.
 */
export function focusableElements(container: Element): HTMLElement[] {
  // Sorted, since not every engine keeps document order for a list of selectors.
  const candidates = [...container.querySelectorAll<HTMLElement>(FOCUSABLE)]
    .sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : a === b ? 0 : 1))
    .filter(
      (element) =>
        (!element.hasAttribute("tabindex") || element.tabIndex >= 0) &&
        !element.matches(":disabled") &&
        !(element instanceof HTMLInputElement && element.type === "hidden") &&
        !isHidden(element, container),
    );
  return candidates.filter((element) => !isOffStopRadio(element, candidates));
}

/**
 * Whether a key event is the Tab key. WebKitGTK reports Shift+Tab (GDK's ISO_Left_Tab) with the
 * key "Unidentified" and only the code "Tab", so the key alone would let Shift+Tab out of a trap.
 */
export function isTabKey(event: Pick<KeyboardEvent, "key" | "code">): boolean {
  return event.key === "Tab" || (event.key === "Unidentified" && event.code === "Tab");
}

/**
 * The index of the stop Tab (or Shift+Tab) moves to from the active element: the next one (the
 * previous one), round from the last to the first and back. From an element inside the dialog that
 * is no stop (the dialog itself, an unchecked radio button) it is the first stop after it (the last
 * before it) in document order; from outside, the first (the last).
 */
function nextStop(stops: HTMLElement[], dialog: Element, active: Element | null, backwards: boolean): number {
  const last = stops.length - 1;
  const index = stops.indexOf(active as HTMLElement);
  if (index < 0 && active && dialog.contains(active)) {
    if (backwards) {
      const before = stops.findLastIndex((stop) => (active.compareDocumentPosition(stop) & Node.DOCUMENT_POSITION_PRECEDING) !== 0 && !stop.contains(active));
      return before < 0 ? last : before;
    }
    const after = stops.findIndex((stop) => (active.compareDocumentPosition(stop) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0);
    return after < 0 ? 0 : after;
  }
  if (backwards) return index <= 0 ? last : index - 1;
  return index < 0 || index === last ? 0 : index + 1;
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
  /**
   * Gets the focus back on closing when still in the document (else what had the focus before).
   * A function is asked on closing, for an owner whose opener may have been drawn anew meanwhile.
   */
  returnFocus?: HTMLElement | null | (() => HTMLElement | null);
  /**
   * Whether the layer's siblings become inert and hidden from assistive technology (the default).
   * A dialog whose outcome is announced by a live region behind it keeps the page readable.
   */
  inertBehind?: boolean;
  onEscape: () => void;
}

export function useModalLayer({ layer, dialog, initialFocus, returnFocus, inertBehind = true, onEscape }: ModalLayerOptions) {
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
    if (inertBehind && layerElement && parent) {
      for (const element of parent.children) {
        if (element === layerElement) continue;
        siblings.push({ element, inert: element.getAttribute("inert"), ariaHidden: element.getAttribute("aria-hidden") });
        element.setAttribute("inert", "");
        element.setAttribute("aria-hidden", "true");
      }
    }
    const first = initialFocus?.current ?? (dialog.current ? focusableElements(dialog.current)[0] : undefined);
    first?.focus();

    // On the window, not the dialog: a button that disables itself while its work runs drops the
    // focus to the body, and the keyboard must still not leave the dialog. Every Tab is handled
    // here rather than only the ones at the ends, so the order is the same in every engine.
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
      // A stop the engine will not focus (a media element in some engines) is passed over, so the
      // keyboard never sticks on it.
      const start = nextStop(focusable, dialog.current, document.activeElement, event.shiftKey);
      for (let step = 0; step < focusable.length; step++) {
        const stop = focusable[(start + (event.shiftKey ? focusable.length - step : step)) % focusable.length]!;
        // The engine draws no focus ring on a stop a script focuses after the dialog was opened
        // with the mouse: the key that moved the focus asks for one.
        stop.focus({ focusVisible: true });
        if (document.activeElement === stop) break;
      }
    };
    window.addEventListener("keydown", onKeyDown);

    return () => {
      window.removeEventListener("keydown", onKeyDown);
      for (const { element, inert, ariaHidden } of siblings) {
        restoreAttribute(element, "inert", inert);
        restoreAttribute(element, "aria-hidden", ariaHidden);
      }
      const back = focusBack.current;
      const target = back === undefined ? openerElement : typeof back === "function" ? back() : back;
      // With a ring: the user who closed the dialog sees where the focus went back to.
      if (target?.isConnected) target.focus({ focusVisible: true });
    };
    // Installed once for the layer's lifetime (the element references stay the same objects); the
    // handlers are read through references.
  }, [layer, dialog, initialFocus, inertBehind]);
}
