// @vitest-environment node
import { describe, expect, it } from "vitest";
import { classFromField, fieldText, joinPresent, MISSING_TEXT, versionText } from "./recordText";

describe("record texts", () => {
  it.each<[string, unknown, string]>([
    ["a text", "Type A", "Type A"],
    ["a number", 0, "0"],
    ["nothing", undefined, MISSING_TEXT],
    ["null", null, MISSING_TEXT],
    ["a blank text", "  ", MISSING_TEXT],
    ["an object", { a: 1 }, MISSING_TEXT],
    ["a non-number", Number.NaN, MISSING_TEXT],
  ])("shows %s as a field", (_case, value, shown) => {
    expect(fieldText(value)).toBe(shown);
  });

  it.each<[unknown[], string]>([
    [[versionText(3), "承認済み"], "v3・承認済み"],
    [[versionText(undefined), "承認済み"], "承認済み"],
    [[versionText(2), undefined], "v2"],
    [[versionText(undefined), undefined], MISSING_TEXT],
  ])("joins only the parts present: %j", (parts, shown) => {
    expect(joinPresent(parts, "・")).toBe(shown);
  });

  it("builds a class only from a plain field", () => {
    expect([classFromField("is-", "draft"), classFromField("is-", undefined), classFromField("is-", "a b")]).toEqual([" is-draft", "", ""]);
  });
});
