import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { DataList, DataText, FileNameText } from "./DataText";
import { PathText } from "./PathText";
import { SHOWN_TEXT_LIMIT } from "./textFromData";

afterEach(cleanup);

/** Each child of the element as tag and text, text nodes as "#text". */
const shape = (element: Element) => [...element.childNodes].map((node) => [node instanceof Element ? node.tagName : "#text", node.textContent]);

describe("text from data in the page", () => {
  it("a name is an isolate of its own, cut at the bound; a running text is kept whole", () => {
    const long = "名".repeat(SHOWN_TEXT_LIMIT + 50);
    const { container } = render(
      <p>
        <DataText text={`ノルビア\u202e`} />
        のアップロード素材
        <DataText text={long} />
        <DataText text={long} whole />
      </p>,
    );
    expect(shape(container.firstElementChild!)).toEqual([
      ["BDI", "ノルビア\u202e"],
      ["#text", "のアップロード素材"],
      ["BDI", `${"名".repeat(SHOWN_TEXT_LIMIT - 1)}…`],
      ["BDI", long],
    ]);
  });

  it("a file name shows its direction controls as marks, inside its isolate", () => {
    const { container } = render(<FileNameText name={"x\u202egpj.exe"} />);
    const name = container.firstElementChild!;
    expect([name.tagName, name.textContent]).toEqual(["BDI", "x[RLO]gpj.exe"]);
    expect(shape(name)).toEqual([
      ["#text", "x"],
      ["SPAN", "[RLO]"],
      ["#text", "gpj.exe"],
    ]);
    expect(name.querySelector("span")?.className).toBe("direction-mark");
  });

  it("a path is one isolate, breaks only after a slash, and marks its controls", () => {
    const { container } = render(<PathText path={"media/\u2067x/a\u202egpj.exe"} />);
    const path = container.firstElementChild!;
    expect([path.tagName, path.className, path.textContent]).toEqual(["BDI", "path-text", "media/[RLI]x/a[RLO]gpj.exe"]);
    expect([...path.querySelectorAll(".path-text__segment")].map((segment) => segment.textContent)).toEqual(["media/", "[RLI]x/", "a[RLO]gpj.exe"]);
    expect(path.querySelectorAll("wbr")).toHaveLength(2);
    expect(path.querySelectorAll(".direction-mark")).toHaveLength(2);
  });

  it.each([
    [["背景", "法律\u202e", "夜景"], "背景 / 法律\u202e / 夜景", 3],
    [[], "なし", 0],
  ])("a list of values isolates each one: %o", (values, text, isolates) => {
    const { container } = render(
      <span>
        <DataList values={values} empty="なし" />
      </span>,
    );
    const list = container.firstElementChild!;
    expect([list.textContent, list.querySelectorAll("bdi").length]).toEqual([text, isolates]);
  });
});
