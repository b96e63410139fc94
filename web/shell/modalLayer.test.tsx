import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { focusableElements, isTabKey, useModalLayer } from "./modalLayer";
import { expectModalKeyboard } from "./testModalLayer";

afterEach(cleanup);

function stopsIn(markup: string): string[] {
  const container = document.createElement("div");
  container.innerHTML = markup;
  document.body.append(container);
  try {
    return focusableElements(container).map((element) => element.id);
  } finally {
    container.remove();
  }
}

describe("focusableElements", () => {
  it.each<[string, string, string[]]>([
    [
      "controls in document order",
      `<textarea id="t"></textarea><select id="s"></select><input id="i"><button id="b"></button><a id="l" href="#"></a>`,
      ["t", "s", "i", "b", "l"],
    ],
    ["a link without an address, a hidden input", `<a id="l"></a><input id="h" type="hidden"><button id="b"></button>`, ["b"]],
    ["disabled controls, a disabled fieldset's too", `<button id="a" disabled></button><fieldset disabled><input id="f"></fieldset><button id="b"></button>`, ["b"]],
    [
      "a negative tab index out, any other in",
      `<button id="a" tabindex="-1"></button><div id="d" tabindex="0"></div><span id="e" contenteditable="true"></span>`,
      ["d", "e"],
    ],
    [
      "out of sight or hidden from assistive technology",
      `<div hidden><button id="a"></button></div><div style="display: none"><button id="b"></button></div><button id="c" style="visibility: hidden"></button><div aria-hidden="true"><button id="d"></button></div><button id="e"></button>`,
      ["e"],
    ],
    [
      "of a radio group its checked button, else its first",
      `<input type="radio" name="g" id="g1"><input type="radio" name="g" id="g2" checked><input type="radio" name="h" id="h1"><input type="radio" name="h" id="h2"><input type="radio" id="lone">`,
      ["g2", "h1", "lone"],
    ],
    [
      "a shut disclosure's summary only",
      `<details><summary id="s">more</summary><button id="in"></button></details><details open><summary id="o">more</summary><button id="shown"></button></details>`,
      ["s", "o", "shown"],
    ],
    ["media with controls", `<video id="v" controls></video><video id="quiet"></video><audio id="a" controls></audio>`, ["v", "a"]],
  ])("%s", (_name, markup, expected) => {
    expect(stopsIn(markup)).toEqual(expected);
  });
});

describe("isTabKey", () => {
  it.each<[string, Pick<KeyboardEvent, "key" | "code">, boolean]>([
    ["Tab", { key: "Tab", code: "Tab" }, true],
    ["WebKitGTK's Shift+Tab", { key: "Unidentified", code: "Tab" }, true],
    ["another unidentified key", { key: "Unidentified", code: "" }, false],
    ["Enter", { key: "Enter", code: "Enter" }, false],
  ])("%s", (_name, event, expected) => {
    expect(isTabKey(event)).toBe(expected);
  });
});

function Dialog({ onClose, children }: { onClose(): void; children: React.ReactNode }) {
  const layer = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useModalLayer({ layer, dialog, onEscape: onClose });
  return (
    <div ref={layer}>
      <div role="dialog" aria-label="試験" ref={dialog}>
        {children}
      </div>
    </div>
  );
}

function AskingDialog({ returnFocus }: { returnFocus: () => HTMLElement | null }) {
  const layer = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useModalLayer({ layer, dialog, returnFocus, onEscape: () => {} });
  return (
    <div ref={layer}>
      <div role="dialog" aria-label="試験" ref={dialog}>
        <button type="button">閉じる</button>
      </div>
    </div>
  );
}

describe("useModalLayer", () => {
  it("asks where the focus goes back only on closing, when the opener may have been drawn anew", () => {
    const { rerender } = render(
      <>
        <button type="button" key="old">
          カード
        </button>
        <AskingDialog returnFocus={() => screen.queryByRole("button", { name: "新しいカード" })} />
      </>,
    );
    rerender(
      <>
        <button type="button" key="new">
          新しいカード
        </button>
      </>,
    );
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "新しいカード" }));
  });

  it("passes over a stop the engine will not focus", () => {
    // The page environment, like some engines, does not focus a video element.
    render(
      <Dialog onClose={() => {}}>
        <button type="button">前</button>
        <video controls />
        <button type="button">後</button>
      </Dialog>,
    );
    const [before, after] = screen.getAllByRole("button");
    before!.focus();
    fireEvent.keyDown(before!, { key: "Tab" });
    expect(document.activeElement).toBe(after);
    fireEvent.keyDown(after!, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(before);
  });

  it("moves from the dialog itself, or an element that is no stop, to the stops around it", () => {
    render(
      <Dialog onClose={() => {}}>
        <button type="button">一</button>
        <p tabIndex={-1}>本文</p>
        <button type="button">二</button>
      </Dialog>,
    );
    const [one, two] = screen.getAllByRole("button");
    const text = screen.getByText("本文");
    text.focus();
    fireEvent.keyDown(text, { key: "Tab" });
    expect(document.activeElement).toBe(two);
    text.focus();
    fireEvent.keyDown(text, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(one);
  });

  it("leaves Escape to an input method composing text", () => {
    const onClose = vi.fn();
    render(
      <Dialog onClose={onClose}>
        <input aria-label="入力" />
      </Dialog>,
    );
    fireEvent.keyDown(screen.getByLabelText("入力"), { key: "Escape", isComposing: true });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByLabelText("入力"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("passes the shared keyboard check", async () => {
    let view: ReturnType<typeof render> | undefined;
    await expectModalKeyboard({
      open: () => {
        view = render(
          <Dialog onClose={() => view?.unmount()}>
            <button type="button">最初</button>
            <input aria-label="途中" />
            <button type="button">最後</button>
          </Dialog>,
        );
      },
      first: () => screen.getByRole("button", { name: "最初" }),
      last: () => screen.getByRole("button", { name: "最後" }),
      closed: () => expect(screen.queryByRole("dialog")).toBeNull(),
    });
  });
});
