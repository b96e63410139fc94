import { describe, expect, it, vi } from "vitest";
import { createDefaultBlueprint } from "../blueprint";
import { blueprintExportFileName, blueprintExportText, downloadBlueprint } from "./exportDocument";

describe("export", () => {
  it("writes the document with two-space indentation and a final newline, named by account and id", () => {
    const doc = createDefaultBlueprint("korvena");
    const text = blueprintExportText(doc);
    expect(text.endsWith("}\n")).toBe(true);
    expect(text.split("\n")[1]).toBe('  "schemaVersion": 1,');
    expect(JSON.parse(text)).toEqual(doc);
    expect(blueprintExportFileName(doc)).toBe("korvena-default.json");
  });

  it("offers the file as a JSON download and leaves no link behind", async () => {
    const blobs: Blob[] = [];
    vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
      blobs.push(blob as Blob);
      return "blob:tolmira/export";
    });
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    const clicked: { href: string; download: string }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ href: this.href, download: this.download });
    });
    const doc = createDefaultBlueprint("korvena");
    downloadBlueprint(doc);
    expect(clicked).toEqual([{ href: "blob:tolmira/export", download: "korvena-default.json" }]);
    expect(blobs[0]?.type).toBe("application/json");
    expect(await blobs[0]?.text()).toBe(blueprintExportText(doc));
    expect(document.querySelectorAll("a")).toHaveLength(0);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(revoke).toHaveBeenCalledWith("blob:tolmira/export");
  });
});
