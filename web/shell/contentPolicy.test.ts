// @vitest-environment node
import { describe, expect, it } from "vitest";
import { contentSecurityPolicy, fontServiceOf } from "./contentPolicy";

describe("content policy", () => {
  it.each([
    [undefined, undefined, { styles: "https://fonts.googleapis.com", files: "https://fonts.gstatic.com" }],
    [" https://fonts.internal.test/ ", undefined, { styles: "https://fonts.internal.test", files: "https://fonts.internal.test" }],
    ["https://fonts.internal.test", "https://files.internal.test:8443", { styles: "https://fonts.internal.test", files: "https://files.internal.test:8443" }],
  ])("font service of %s / %s", (styles, files, expected) => {
    expect(fontServiceOf(styles, files)).toEqual(expected);
  });

  it.each(["http://fonts.test", "https://fonts.test/css2", "https://user@fonts.test", "fonts.test"])("refuses a setting that is not an https origin: %s", (setting) => {
    expect(() => fontServiceOf(setting)).toThrow();
  });

  it("admits the app and the font service's two hosts, nothing else", () => {
    expect(contentSecurityPolicy(fontServiceOf())).toBe("style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; font-src 'self' data: https://fonts.gstatic.com");
  });
});
