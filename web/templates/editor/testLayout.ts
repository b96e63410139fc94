// For tests that render the editor: the page environment lays nothing out and has no resize
// observer, so the timeline's virtualized rows would render nothing.
import { configure } from "@testing-library/react";
import { vi } from "vitest";

// The editor's tests wait for answers that pass through several promises and renders of a large
// page; on a busy machine that takes well over the testing library's default second.
configure({ asyncUtilTimeout: 10_000 });

export function stubEditorLayout(width = 1200, height = 600): void {
  vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(width);
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(height);
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
}

/**
 * A button by its accessible label or its text. The editor's page is large, and a role query
 * computes every element's name; this looks at buttons only.
 */
export function buttonNamed(name: string, within: ParentNode = document): HTMLButtonElement {
  const found = Array.from(within.querySelectorAll("button")).filter((button) => (button.getAttribute("aria-label") ?? button.textContent?.trim()) === name);
  if (found.length !== 1) throw new Error(`${found.length} buttons named ${name}`);
  return found[0]!;
}

/** A form field by its aria-label or the text of its label, looked up directly for the same reason. */
export function fieldNamed<E extends HTMLElement = HTMLInputElement>(name: string, within: ParentNode = document): E {
  const labelled = Array.from(within.querySelectorAll<E>("[aria-label]")).find((element) => element.getAttribute("aria-label") === name);
  if (labelled) return labelled;
  const label = Array.from(within.querySelectorAll("label")).find((candidate) => candidate.textContent?.trim() === name);
  const field = label?.htmlFor ? document.getElementById(label.htmlFor) : label?.querySelector("input, select, textarea");
  if (!field) throw new Error(`no field named ${name}`);
  return field as E;
}

/**
 * For tests that render the pipeline graph: the graph view reads the pane's transform through
 * DOMMatrixReadOnly, which the page environment lacks; the layout stub gives every element a size.
 */
export function stubGraphLayout(): void {
  stubEditorLayout();
  // The graph view shows a node once an observer has reported its size: report every observed
  // element at once, with the size the layout stub gives it.
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(private readonly callback: ResizeObserverCallback) {}
      observe(target: Element) {
        queueMicrotask(() => this.callback([{ target } as ResizeObserverEntry], this as unknown as ResizeObserver));
      }
      unobserve() {}
      disconnect() {}
    },
  );
  vi.stubGlobal(
    "DOMMatrixReadOnly",
    class {
      m22: number;
      constructor(transform?: string) {
        const scale = /scale\(([\d.]+)\)/.exec(transform ?? "");
        this.m22 = scale ? Number(scale[1]) : 1;
      }
    },
  );
}
