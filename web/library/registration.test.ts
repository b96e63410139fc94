// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  blockingConflictOf,
  initialRegistrationForm,
  registrationInputOf,
  registrationProblemOf,
  typeCandidatesOf,
  typeForFile,
  type RegistrationForm,
} from "./registration";
import { account, asset } from "./testLibrary";
import type { RegistrationPreflight } from "./types";

const imageAndVideo = account("shop", { enabledAssetTypes: ["image", "video"] });

function filledForm(overrides: Partial<RegistrationForm> = {}): RegistrationForm {
  return {
    ...initialRegistrationForm(imageAndVideo),
    sourcePath: "/home/user/背景.png",
    filename: "legal-background.png",
    label: "法律事務所の背景",
    description: "相談シーンの背景",
    source: "社内撮影",
    ...overrides,
  };
}

describe("registration form", () => {
  it("starts on the account's first type, its slug as origin and the review-required licence", () => {
    expect(initialRegistrationForm(imageAndVideo)).toMatchObject({
      type: "image",
      scope: "account",
      sourceType: "generated",
      licenseStatus: "review_required",
      originAccount: "shop",
    });
    expect(initialRegistrationForm(account("empty")).type).toBe("image");
  });

  it("splits lists at commas and line feeds only, trimmed, without empties or repeats", () => {
    const input = registrationInputOf(filledForm({ tags: "a,b,\nb", aliases: " 夜景、ロゴ ,\u3000\n", episodeIds: "ep1\nep2,ep1" }), imageAndVideo);
    expect(input.tags).toEqual(["a", "b"]);
    expect(input.aliases).toEqual(["夜景、ロゴ"]);
    expect(input.origin).toEqual({ account: "shop", episodeIds: ["ep1", "ep2"] });
  });

  it("scopes to the account or to all, and keeps only the provenance members that were given", () => {
    const own = registrationInputOf(filledForm({ creator: "  山田 ", landingUrl: " " }), imageAndVideo);
    expect(own.accountScopes).toEqual(["shop"]);
    expect(own.provenance).toEqual({ sourceType: "generated", source: "社内撮影", licenseStatus: "review_required", creator: "山田" });
    expect(registrationInputOf(filledForm({ scope: "all" }), imageAndVideo).accountScopes).toEqual(["all"]);
  });
});

describe("type candidates", () => {
  it.each([
    ["photo.PNG", ["image", "character", "motion_element", "soul", "higgsfield_element"]],
    ["clip.webm", ["video", "character"]],
    ["jingle.mp3", ["audio", "music", "sfx"]],
    ["title.woff2", ["font"]],
    ["spark.json", ["vfx", "transition", "font_effect"]],
    ["archive.tar.gz", []],
    ["png", ["image", "character", "motion_element", "soul", "higgsfield_element"]],
    ["notes.txt", []],
  ])("%s", (name, expected) => expect(typeCandidatesOf(name)).toEqual(expected));

  it("keeps the current type when it fits, else takes the account's first fitting type, else keeps it", () => {
    const account = imageAndVideo;
    expect(typeForFile("video", typeCandidatesOf("a.mp4"), account)).toBe("video");
    expect(typeForFile("image", typeCandidatesOf("a.mp4"), account)).toBe("video");
    expect(typeForFile("image", typeCandidatesOf("a.mp3"), account)).toBe("image");
  });
});

describe("checks before the preflight", () => {
  it.each<[string, Partial<RegistrationForm>, string | undefined]>([
    ["no file", { sourcePath: "" }, "登録する素材ファイルを選択してください。"],
    ["no name", { filename: "" }, "安全なファイル名を入力してください。"],
    [
      "a sound for an image account",
      { filename: "a.mp3", label: "" },
      "このアカウントでは音声素材を登録できません。対応するアカウントへ切り替えるか、別のファイルを選択してください。",
    ],
    ["a blank label", { label: " \u3000" }, "日本語ラベルと説明を入力してください。"],
    ["a blank source", { source: " " }, "出所種別と出所名を入力してください。"],
    ["a blank origin", { originAccount: " " }, "作成元アカウントを入力してください。"],
    ["a type the account lacks", { type: "font", filename: "a.bin" }, "このアカウントではフォント素材を登録できません。素材タイプまたはアカウントを変更してください。"],
    ["a complete form", {}, undefined],
  ])("%s", (_, overrides, expected) => expect(registrationProblemOf(filledForm(overrides), imageAndVideo)).toBe(expected));
});

describe("blocking conflict", () => {
  const base = { duplicate: null, idConflict: null, pathConflict: null } as unknown as RegistrationPreflight;
  const other = asset("other");
  const same = asset("same");

  it("is the id or path holder unless it is the duplicate itself", () => {
    expect(blockingConflictOf({ ...base })).toBeUndefined();
    expect(blockingConflictOf({ ...base, idConflict: other })?.id).toBe("other");
    expect(blockingConflictOf({ ...base, pathConflict: other })?.id).toBe("other");
    expect(blockingConflictOf({ ...base, duplicate: same, idConflict: same, pathConflict: same })).toBeUndefined();
    expect(blockingConflictOf({ ...base, duplicate: same, idConflict: same, pathConflict: other })?.id).toBe("other");
  });
});
