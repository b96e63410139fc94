// Keeping the keyboard inside the node drawer while it is open.

const candidates = "button, input, select, textarea, a[href]";

function isHidden(element: HTMLElement, container: HTMLElement): boolean {
  if (element instanceof HTMLInputElement && element.type === "hidden") return true;
  for (let current: HTMLElement | null = element; current && current !== container.parentElement; current = current.parentElement) {
    if (current.hidden || current.getAttribute("aria-hidden") === "true") return true;
    const style = current.style;
    if (style.display === "none" || style.visibility === "hidden") return true;
  }
  return false;
}

/** The elements Tab may reach inside the container, in document order. */
export function focusableElements(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(candidates)).filter((element) => {
    if ((element as HTMLButtonElement).disabled) return false;
    if (element.getAttribute("tabindex") === "-1") return false;
    return !isHidden(element, container);
  });
}

/**
 * Where Tab (or Shift+Tab) must move the focus to stay inside the container; undefined where the
 * browser's own move already stays inside. From outside, Tab enters at the first element and
 * Shift+Tab at the last.
 */
export function trappedFocusTarget(container: HTMLElement, active: Element | null, backwards: boolean): HTMLElement | undefined {
  const elements = focusableElements(container);
  const first = elements[0];
  const last = elements[elements.length - 1];
  if (!first || !last) return undefined;
  const inside = active instanceof Node && container.contains(active);
  if (backwards) return !inside || active === first ? last : undefined;
  return !inside || active === last ? first : undefined;
}
