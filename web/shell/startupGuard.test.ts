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
    expect(doc.title).toBe("TOLMIRA Studio");
    expect(doc.querySelector('link[rel="icon"]')?.getAttribute("href")).toBe("/favicon.svg");
    expect(doc.querySelector('meta[name="theme-color"]')?.getAttribute("content")).toBe("#16232b");
    expect(doc.getElementById("root")?.childNodes.length).toBe(0);
    // The guard must be in place before the module is requested.
    const scripts = Array.from(doc.querySelectorAll("script"));
    expect(scripts[0]?.type).toBe("");
    expect(scripts.at(-1)?.type).toBe("module");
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
