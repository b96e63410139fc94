// @vitest-environment node
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { type DOMWindow, JSDOM } from "jsdom";
import { describe, expect, it } from "vitest";

const html = readFileSync(join(import.meta.dirname, "index.html"), "utf8");

// A fresh page per case, running the page's own inline guard exactly as written.
function page() {
  const dom = new JSDOM(html, { runScripts: "dangerously", url: "https://app.invalid/index.html" });
  const { window } = dom;
  const root = window.document.getElementById("root")!;
  const settle = () => new Promise((resolve) => window.setTimeout(resolve, 5));
  const rejection = (reason?: unknown) => {
    const event = new window.Event("unhandledrejection");
    Object.defineProperty(event, "reason", { value: reason });
    window.dispatchEvent(event);
  };
  return { window, root, settle, rejection };
}

describe("index.html", () => {
  it("declares the page as the shell expects it", () => {
    const { window } = page();
    const doc = window.document;
    expect(doc.documentElement.lang).toBe("ja");
    // The guard precedes the title, and the build puts the module and the style sheet after it,
    // so the guard's listeners are in place before either is requested.
    const describeElement = (element: Element) => {
      const attributes = Array.from(element.attributes, (a) => `${a.name}=${a.value}`).join(" ");
      return element.tagName === "TITLE" ? `title ${element.textContent}` : `${element.tagName.toLowerCase()} ${attributes}`.trim();
    };
    expect(Array.from(doc.head.children, describeElement)).toEqual([
      "meta charset=UTF-8",
      "meta name=viewport content=width=device-width, initial-scale=1.0",
      "meta name=theme-color content=#16232b",
      "link rel=icon type=image/svg+xml href=/favicon.svg",
      "meta name=description content=Velmora の共有素材を安全に管理するデスクトップアプリ",
      "script",
      "title TOLMIRA Studio",
    ]);
    // Besides the module entry, which the build lifts into the head, the body is the empty mount element.
    expect(Array.from(doc.body.children, describeElement)).toEqual(["div id=root", "script type=module src=./main.tsx"]);
    expect(doc.getElementById("root")?.childNodes.length).toBe(0);
  });
});

describe("start-up guard", () => {
  it.each([
    {
      name: "a script that fails to load",
      fire: (w: DOMWindow) => {
        const script = w.document.createElement("script");
        script.src = "https://app.invalid/assets/index-abc.js";
        w.document.head.append(script);
        script.dispatchEvent(new w.Event("error"));
      },
      text: "アプリの起動に失敗しました。\n必要な画面ファイルを読み込めませんでした。\n\nhttps://app.invalid/assets/index-abc.js",
    },
    {
      name: "a style sheet that fails to load",
      fire: (w: DOMWindow) => {
        const link = w.document.createElement("link");
        link.rel = "stylesheet";
        link.href = "/assets/index-abc.css";
        w.document.head.append(link);
        link.dispatchEvent(new w.Event("error"));
      },
      text: "アプリの起動に失敗しました。\n必要な画面ファイルを読み込めませんでした。\n\nhttps://app.invalid/assets/index-abc.css",
    },
    {
      name: "an uncaught error with a stack",
      fire: (w: DOMWindow) => {
        const error = { stack: "Error: boom\n    at start (main.js:1:1)" };
        w.dispatchEvent(new w.ErrorEvent("error", { message: "Uncaught Error: boom", error }));
      },
      text: "アプリの起動に失敗しました。\nUncaught Error: boom\n\nError: boom\n    at start (main.js:1:1)",
    },
    {
      name: "a deferred module that fails to load",
      fire: (w: DOMWindow) => {
        const error = { name: "ModuleLoadError", message: "Importing a module script failed." };
        w.dispatchEvent(new w.ErrorEvent("error", { message: "ModuleLoadError: Importing a module script failed.", error }));
      },
      text: "アプリの起動に失敗しました。\n必要な画面ファイルを読み込めませんでした。\n\nImporting a module script failed.",
    },
    {
      name: "an error event with neither message nor error",
      fire: (w: DOMWindow) => w.dispatchEvent(new w.ErrorEvent("error")),
      text: "アプリの起動に失敗しました。\nJavaScriptエラーが発生しました。",
    },
  ])("shows $name", async ({ fire, text }) => {
    const { window, root, settle } = page();
    fire(window);
    await settle();
    const panel = root.firstElementChild as HTMLElement;
    expect(panel.tagName).toBe("PRE");
    expect(panel.getAttribute("role")).toBe("alert");
    expect(panel.textContent).toBe(text);
  });

  it.each([
    { name: "no reason", reason: undefined, text: "アプリの起動に失敗しました。\n初期化処理に失敗しました。" },
    { name: "a text reason", reason: "設定がありません", text: "アプリの起動に失敗しました。\n初期化処理に失敗しました。\n\n設定がありません" },
    {
      name: "an error reason",
      reason: { stack: "Error: nope\n    at x" },
      text: "アプリの起動に失敗しました。\n初期化処理に失敗しました。\n\nError: nope\n    at x",
    },
  ])("shows an unhandled rejection with $name", async ({ reason, text }) => {
    const { root, settle, rejection } = page();
    rejection(reason);
    await settle();
    expect(root.textContent).toBe(text);
  });

  it("writes text, never markup", async () => {
    const { window, root, settle } = page();
    window.dispatchEvent(new window.ErrorEvent("error", { message: '<img src=x onerror="alert(1)">' }));
    await settle();
    expect(root.querySelector("img")).toBeNull();
    expect(root.textContent).toContain('<img src=x onerror="alert(1)">');
  });

  it("leaves a rendered interface alone", async () => {
    const { window, root, settle, rejection } = page();
    root.append(window.document.createElement("main"));
    rejection("late");
    await settle();
    expect(root.children).toHaveLength(1);
    expect(root.firstElementChild?.tagName).toBe("MAIN");
  });

  it("keeps the first panel when a second failure follows", async () => {
    const { window, root, settle, rejection } = page();
    rejection("first");
    await settle();
    window.dispatchEvent(new window.ErrorEvent("error", { message: "second" }));
    await settle();
    expect(root.children).toHaveLength(1);
    expect(root.textContent).toContain("first");
    expect(root.textContent).not.toContain("second");
  });
});
