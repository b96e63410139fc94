import { afterEach, describe, expect, it, vi } from "vitest";
import { copyText } from "./clipboard";

type Api = "none" | "writes" | "refuses";
type Command = "missing" | "fails" | "copies";

function install(api: Api, command: Command) {
  const writeText = api === "writes" ? vi.fn(async () => {}) : vi.fn(async () => Promise.reject(new DOMException("denied", "NotAllowedError")));
  if (api !== "none") Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  const copied: string[] = [];
  if (command !== "missing") {
    Object.defineProperty(document, "execCommand", {
      value: vi.fn(() => {
        copied.push((document.activeElement as HTMLTextAreaElement).value);
        return command === "copies";
      }),
      configurable: true,
    });
  }
  return { writeText, copied };
}

afterEach(() => {
  Reflect.deleteProperty(navigator, "clipboard");
  Reflect.deleteProperty(document, "execCommand");
});

describe("copyText", () => {
  it.each<[Api, Command]>([
    ["none", "missing"],
    ["none", "fails"],
    ["refuses", "missing"],
    ["refuses", "fails"],
  ])("with the clipboard API %s and the copy command %s fails with clipboard_unavailable", async (api, command) => {
    install(api, command);
    await expect(copyText("https://share.test/a")).rejects.toThrow(new Error("clipboard_unavailable"));
    expect(document.querySelector("textarea")).toBeNull();
  });

  it.each<[Api, Command, string[]]>([
    ["writes", "missing", []],
    ["none", "copies", ["https://share.test/a"]],
    ["refuses", "copies", ["https://share.test/a"]],
  ])("with the clipboard API %s and the copy command %s copies the text", async (api, command, byCommand) => {
    const { copied } = install(api, command);
    await expect(copyText("https://share.test/a")).resolves.toBeUndefined();
    expect(copied).toEqual(byCommand);
    expect(document.querySelector("textarea")).toBeNull();
  });
});
