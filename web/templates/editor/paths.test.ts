// @vitest-environment node
import { describe, expect, it } from "vitest";
import { editorErrorText, joinRootPath, rootFileUrl, teacherVideoSource } from "./paths";

describe("joinRootPath", () => {
  it.each([
    ["/repo", "accounts/a/video.mp4", "/repo/accounts/a/video.mp4"],
    ["/repo/", "/accounts/a/video.mp4", "/repo/accounts/a/video.mp4"],
    ["/repo\\\\", "\\accounts\\a\\video.mp4", "/repo/accounts/a/video.mp4"],
    ["/repo", "///a.mp4", "/repo/a.mp4"],
    ["/repo", "a/../b.mp4", undefined],
    ["/repo", "..\\b.mp4", undefined],
    ["/repo", "a/..b.mp4", "/repo/a/..b.mp4"],
    [undefined, "a.mp4", undefined],
    ["/repo", undefined, undefined],
    ["", "a.mp4", undefined],
    ["/repo", "", undefined],
  ])("%s + %s → %s", (root, path, expected) => {
    expect(joinRootPath(root, path)).toBe(expected);
  });

  it("turns an allowed path into a file address, a refused one into none", () => {
    expect(rootFileUrl("/repo", "public/a b.mp4")).toBe("file:///repo/public/a%20b.mp4");
    expect(rootFileUrl("/repo", "../a.mp4")).toBeUndefined();
  });
});

describe("teacherVideoSource", () => {
  it("prefers the chosen file, then the handed-in address, then the document's file", () => {
    expect(teacherVideoSource("blob:x", "https://v/a.mp4", "/repo", "a.mp4")).toBe("blob:x");
    expect(teacherVideoSource(undefined, "https://v/a.mp4", "/repo", "a.mp4")).toBe("https://v/a.mp4");
    expect(teacherVideoSource(undefined, undefined, "/repo", "a.mp4")).toBe("file:///repo/a.mp4");
    expect(teacherVideoSource(undefined, undefined, undefined, "a.mp4")).toBeUndefined();
  });
});

describe("editorErrorText", () => {
  it.each([
    ["壊れています", "壊れています"],
    [{ code: "blueprint_invalid", message: "設計JSONが壊れています: x" }, "設計JSONが壊れています: x"],
    [new Error("teacher_blueprint_track_kind_not_allowed:music"), "teacher_blueprint_track_kind_not_allowed:music"],
    [{ code: "x" }, "生成設計図を保存できませんでした。"],
    [null, "生成設計図を保存できませんでした。"],
  ])("%o", (error, text) => {
    expect(editorErrorText(error)).toBe(text);
  });
});
