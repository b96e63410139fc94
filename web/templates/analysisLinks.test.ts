import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../shell/testBridge";
import { mediaSourceOf, openAnalysisLink } from "./analysisLinks";

let removeBridge: (() => void) | undefined;
afterEach(() => {
  removeBridge?.();
  removeBridge = undefined;
});

describe("media sources of the analysis", () => {
  it.each([
    ["https://cdn.example/a.mp3", "https://cdn.example/a.mp3"],
    [" https://cdn.example/a b.mp3 ", "https://cdn.example/a%20b.mp3"],
    ["http://cdn.example/a.mp3", undefined],
    ["data:audio/wav;base64,AAAA", undefined],
    ["blob:https://cdn.example/1", undefined],
    ["file:///etc/passwd", undefined],
    ["tolmira-file://localhost/repo/public/a.mp3", undefined],
    ["/repo/public/a.mp3", undefined],
    ["", undefined],
    [42, undefined],
  ])("outside the shell %j → %j", (url, source) => {
    expect(mediaSourceOf(url)).toBe(source);
  });

  it("inside the shell also take the program's own media addresses, and only those", () => {
    removeBridge = installFakeBridge().remove;
    expect(mediaSourceOf("tolmira-file://localhost/repo/public/a.mp3")).toBe("tolmira-file://localhost/repo/public/a.mp3");
    expect(mediaSourceOf("tolmira-file://localhost.evil.example/a.mp3")).toBeUndefined();
    expect(mediaSourceOf("https://cdn.example/a.mp3")).toBe("https://cdn.example/a.mp3");
  });
});

describe("opening an analysis page", () => {
  it("hands an http or https address to the system opener and refuses anything else", async () => {
    const bridge = installFakeBridge();
    removeBridge = bridge.remove;
    await openAnalysisLink("http://elements.envato.com/item/1");
    await expect(openAnalysisLink("javascript:alert(1)")).rejects.toThrow(expect.objectContaining({ message: "このURLは開けません。" }));
    await expect(openAnalysisLink("file:///etc/passwd")).rejects.toThrow(expect.objectContaining({ message: "このURLは開けません。" }));
    expect(bridge.calls).toEqual([{ cmd: "plugin:opener|open_url", args: { url: "http://elements.envato.com/item/1" } }]);
  });
});
