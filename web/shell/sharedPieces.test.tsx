import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DialogCloseButton, DialogHeading } from "./DialogHeader";
import { Pill } from "./Pill";
import { VisuallyHidden } from "./VisuallyHidden";

afterEach(cleanup);

describe("shared pieces", () => {
  it("a pill keeps the view's class beside the shared shape", () => {
    render(<Pill className="scope-chip scope-chip--common">共通素材</Pill>);
    expect(screen.getByText("共通素材").className).toBe("pill scope-chip scope-chip--common");
  });

  it("visually hidden text is still the element's accessible text", () => {
    render(
      <button type="button">
        ✓<VisuallyHidden>ライブラリを検証</VisuallyHidden>
      </button>,
    );
    expect(screen.getByText("ライブラリを検証").className).toBe("visually-hidden");
  });

  it.each([
    [{ eyebrow: "CENTRAL EXECUTION" }, "DIV", "eyebrow"],
    [{ eyebrow: "SUB TEACHER LIBRARY", eyebrowClassName: "blueprint-kicker" }, "P", "blueprint-kicker"],
  ])("a dialog heading names the dialog by its title (%o)", (props, tag, className) => {
    render(
      <section role="dialog" aria-labelledby="title">
        <DialogHeading {...props} title="中央生成基盤へ接続" titleId="title" />
      </section>,
    );
    expect(screen.getByRole("dialog", { name: "中央生成基盤へ接続" })).toBeTruthy();
    const eyebrow = screen.getByText(props.eyebrow);
    expect([eyebrow.tagName, eyebrow.className]).toEqual([tag, className]);
  });

  it("a dialog heading without an eyebrow is the title alone", () => {
    const { container } = render(<DialogHeading title="詳細" />);
    expect(container.innerHTML).toBe("<div><h2>詳細</h2></div>");
  });

  it("the close button is labelled by what it closes, closes, and hands its element to a ref", () => {
    const onClose = vi.fn();
    const ref = createRef<HTMLButtonElement>();
    render(<DialogCloseButton ref={ref} className="registration-close" label="詳細を閉じる" onClose={onClose} />);
    const button = screen.getByRole("button", { name: "詳細を閉じる" });
    fireEvent.click(button);
    expect([onClose.mock.calls.length, ref.current, button.textContent, button.getAttribute("type")]).toEqual([1, button, "×", "button"]);
  });
});
