// @vitest-environment node
import { describe, expect, it } from "vitest";
import { eachTestInTimeZone } from "../shell/testTimeZone";
import { formatTemplateDate, formatTemplateDuration, teacherAnalysisErrorMessage, templateVersionStatusLabel } from "./templateTexts";

eachTestInTimeZone("Asia/Tokyo");

describe("teacherAnalysisErrorMessage", () => {
  it.each([
    ["teacher_url_download_failed:youtube.com:HTTP Error 403", "youtube.com の動画を取得できませんでした。URLが公開されているか、対応サイトかを確認してください。"],
    ["teacher_url_download_failed:vimeo.com", "vimeo.com の動画を取得できませんでした。URLが公開されているか、対応サイトかを確認してください。"],
    ["teacher_url_download_failed::timeout", "URL の動画を取得できませんでした。URLが公開されているか、対応サイトかを確認してください。"],
    ["teacher_url_download_failed:", "URL の動画を取得できませんでした。URLが公開されているか、対応サイトかを確認してください。"],
    ["teacher_url_download_size_invalid:812MB", "取得した動画が空か、750MBを超えています。"],
    ["teacher_url_download_output_missing:", "URLから動画ファイルを確定できませんでした。別の公開URLを指定してください。"],
    ["teacher_url_download_failed", "teacher_url_download_failed"],
    ["音声の解析に失敗しました", "音声の解析に失敗しました"],
  ])("%j", (code, message) => {
    expect(teacherAnalysisErrorMessage(code)).toBe(message);
  });
});

describe("template texts", () => {
  it.each([
    [61_499, "1分01秒"],
    [59_500, "1分00秒"],
    [59_499, "0分59秒"],
    [32_000, "0分32秒"],
    [0, "0分00秒"],
    [undefined, "0分00秒"],
    [Number.NaN, "0分00秒"],
  ])("a length of %j ms reads %j", (ms, text) => {
    expect(formatTemplateDuration(ms)).toBe(text);
  });

  it.each([
    [undefined, "未記録"],
    ["", "未記録"],
    ["last week", "last week"],
    ["2026-05-03T05:05:00Z", "2026/05/03 14:05"],
  ])("a date %j reads %j", (text, shown) => {
    expect(formatTemplateDate(text)).toBe(shown);
  });

  it("labels the known statuses and shows an unknown one as sent", () => {
    expect(["analyzing", "draft", "ready_for_review", "approved", "rejected", "archived"].map(templateVersionStatusLabel)).toEqual([
      "AI分析中",
      "下書き",
      "承認待ち",
      "承認済み",
      "差し戻し",
      "archived",
    ]);
  });
});
