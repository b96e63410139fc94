import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../shell/testBridge";
import { candidateShareUrl } from "./scriptCandidates";
import { localMediaUrl, stickerAssetUrl } from "./scriptMedia";

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
});
afterEach(() => fake.remove());

describe("localMediaUrl", () => {
  it.each([
    ["/repo", "accounts/a/cut.png", "tolmira-file://localhost/repo/accounts/a/cut.png"],
    ["/repo///", "//accounts\\a/cut.png", "tolmira-file://localhost/repo/accounts/a/cut.png"],
    ["C:\\repo\\", "accounts/a/cut.png", "tolmira-file://localhostC:\\repo\\accounts\\a\\cut.png"],
  ])("joins %s and %s with the root's separator", (root, path, wanted) => {
    expect(localMediaUrl(root, path)).toBe(wanted);
  });
});

describe("stickerAssetUrl", () => {
  it.each([
    ["a repository file below public", "/stickers/logo.png", "tolmira-file://localhost/repo/public/stickers/logo.png"],
    ["a file relative to the root", "accounts/a/logo.webp", "tolmira-file://localhost/repo/accounts/a/logo.webp"],
    ["an https address, unchanged", "https://cdn.example/logo.png", "https://cdn.example/logo.png"],
    ["an http address", "http://cdn.example/logo.png", null],
    ["a script address", "javascript:alert(1)", null],
    ["a data address", "data:image/png;base64,AAAA", null],
    ["a climb out of public", "/../accounts/secret.png", null],
    ["a climb out of the root", "accounts/..\\..\\etc/passwd.png", null],
    ["a NUL", "/stickers/logo.png\0.svg", null],
    ["a JPEG", "/stickers/photo.JPG", null],
    ["a bare name", "logo", null],
    ["nothing", undefined, null],
  ])("draws %s", (_, reference, wanted) => {
    expect(stickerAssetUrl("/repo", reference)).toBe(wanted);
  });
});

describe("candidateShareUrl", () => {
  it("encodes the candidate id after the fragment marker", () => {
    expect(candidateShareUrl("https://share.example/a", "案 1#x?y")).toBe("https://share.example/a#candidate-%E6%A1%88%201%23x%3Fy");
  });
});
