// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BridgeUnavailableError } from "../shell/bridge";
import { formatDateTime, formatEnrollmentKey, formatMediaSize, localDateTimeToUtc, nextHalfHourSlot, platformLabel, postStatusLabel, studioErrorMessage } from "./format";

let savedTz: string | undefined;
function useZone(zone: string) {
  beforeEach(() => {
    savedTz = process.env.TZ;
    process.env.TZ = zone;
  });
  afterEach(() => {
    if (savedTz === undefined) delete process.env.TZ;
    else process.env.TZ = savedTz;
  });
}

describe("formatEnrollmentKey", () => {
  it.each([
    ["abcd efgh", "ABCD-EFGH"],
    ["a-b c_d.e", "ABCD-E"],
    ["abcd-efgh-jklm-npqr", "ABCD-EFGH-JKLM-NPQR"],
    ["ABCDEFGHJKLMNPQRS", "ABCD-EFGH-JKLM-NPQR"],
    ["  ab12cd34ef56gh78zz  ", "AB12-CD34-EF56-GH78"],
    ["ｱｲｳ！", ""],
    ["ß-é-ABC", "SSAB-C"],
    ["", ""],
  ])("formats %j as %j", (typed, shown) => {
    expect(formatEnrollmentKey(typed)).toBe(shown);
  });

  it("gives the same text when typed one character at a time as when pasted", () => {
    const pasted = "wxyz-1234 abcd 5678 extra";
    let field = "";
    for (const character of pasted) field = formatEnrollmentKey(field + character);
    expect(field).toBe(formatEnrollmentKey(pasted));
    expect(field).toHaveLength(19);
  });
});

describe("studioErrorMessage", () => {
  it.each([
    ["enrollment_key_invalid: expired", "参加キーが無効か、参加可能期間外です"],
    [new Error("tolmira_api_error_401: Unauthorized"), "参加キーが無効か、参加可能期間外です"],
    [new Error("device_limit_reached: too many"), "参加端末数の上限に達しています。企業担当者へ確認してください"],
    [new Error("instagram_media_required"), "Instagram投稿には画像または動画が必要です"],
    ["invalid_schedule_slot: minute 15", "予約時刻は00分または30分を選んでください"],
    ["schedule_outside_project", "プロジェクト運用期間内の時刻を選んでください"],
    ["project_storage_limit_reached", "プロジェクトの保存容量が上限に達しています"],
    ["tolmira_media_file_size_invalid", "ファイルは2GB以下の画像または動画を選んでください"],
    ["tolmira_media_type_unsupported", "対応している画像または動画を選んでください"],
    ["tolmira_project_api_request_failed: connection refused", "中央サーバーへ接続できません。通信環境を確認してください"],
    [new BridgeUnavailableError("tolmira_project_sessions"), "デスクトップ連携を初期化できませんでした。アプリを再起動してください"],
    ["tolmira_project_session_missing", "tolmira_project_session_missing"],
    [new Error("tolmira_api_error_403: Forbidden"), "tolmira_api_error_403: Forbidden"],
    [{ code: "download_failed", message: "保存できませんでした" }, "保存できませんでした"],
  ])("maps %j", (failure, shown) => {
    expect(studioErrorMessage(failure)).toBe(shown);
  });

  it('words the code before the first ": " and nothing in the detail', () => {
    expect(studioErrorMessage("tolmira_api_error_401: after request_failed")).toBe("参加キーが無効か、参加可能期間外です");
    expect(studioErrorMessage("tolmira_media_start_failed: request_failed")).toBe("tolmira_media_start_failed: request_failed");
    expect(studioErrorMessage("x_tolmira_media_type_unsupported")).toBe("x_tolmira_media_type_unsupported");
  });
});

describe("labels", () => {
  it("names the three platforms and nothing else", () => {
    expect(["facebook", "instagram", "threads", "tiktok", "toString"].map(platformLabel)).toEqual(["Facebook", "Instagram", "Threads", "", ""]);
  });

  it("labels known statuses and shows others unchanged", () => {
    expect(["draft", "partial", "failed", "cancelled", "archived", "constructor"].map(postStatusLabel)).toEqual([
      "下書き",
      "一部公開",
      "要確認",
      "取消済み",
      "archived",
      "constructor",
    ]);
  });
});

describe("formatMediaSize", () => {
  it.each([
    [0, "0B"],
    [1023, "1023B"],
    [1024, "1KB"],
    [1536, "2KB"],
    [1_048_575, "1024KB"],
    [1_048_576, "1.0MB"],
    [1_572_864, "1.5MB"],
    [3_355_443, "3.2MB"],
    [104_857_599, "100.0MB"],
    [104_857_600, "100MB"],
    [157_286_400, "150MB"],
    [1_073_741_823, "1024MB"],
    [1_073_741_824, "1.0GB"],
    [2_147_483_648, "2.0GB"],
  ])("shows %d bytes as %s", (bytes, text) => {
    expect(formatMediaSize(bytes)).toBe(text);
  });
});

describe("in a zone with a whole-hour offset (Asia/Tokyo)", () => {
  useZone("Asia/Tokyo");

  it("shows service times in the ja-JP numeric form", () => {
    expect(formatDateTime("2026-09-04T00:30:00Z")).toBe("2026/9/4 9:30:00");
    expect(formatDateTime("not a date")).toBe("not a date");
    expect(formatDateTime(null)).toBe("");
  });

  const local = (text: string) => new Date(text).getTime();
  it.each([
    ["2026-09-04T10:28:59.999+09:00", "2026-09-04T10:30"],
    ["2026-09-04T10:29:00.000+09:00", "2026-09-04T10:30"],
    ["2026-09-04T10:29:00.001+09:00", "2026-09-04T11:00"],
    ["2026-09-04T10:00:00.000+09:00", "2026-09-04T10:30"],
    ["2026-09-04T09:58:30.000+09:00", "2026-09-04T10:00"],
    ["2026-09-04T23:45:00.000+09:00", "2026-09-05T00:00"],
    ["2026-12-31T23:59:30.000+09:00", "2027-01-01T00:30"],
  ])("books at %s → %s", (now, slot) => {
    expect(nextHalfHourSlot(local(now))).toBe(slot);
  });

  it("reads a booking as local time and sends it in UTC", () => {
    expect(localDateTimeToUtc("2026-09-04T10:30")).toBe("2026-09-04T01:30:00.000Z");
    expect(localDateTimeToUtc("2026-09-04T00:00:00")).toBe("2026-09-03T15:00:00.000Z");
  });

  it.each(["", "   ", "2026-09-04", "2026-02-30T10:00", "2026-09-04T24:00", "tomorrow"])("refuses the time %j", (text) => {
    expect(() => localDateTimeToUtc(text)).toThrow(expect.objectContaining({ message: "投稿時刻を正しく入力してください" }));
  });
});

describe("in a zone with a quarter-hour offset (Asia/Kathmandu)", () => {
  useZone("Asia/Kathmandu");

  it("lands on the UTC half hour, between local ones", () => {
    // 04:29 UTC is 10:14 in Kathmandu; the next UTC boundary, 04:30, is 10:15 there.
    expect(nextHalfHourSlot(Date.parse("2026-09-04T04:29:00.000Z"))).toBe("2026-09-04T10:15");
  });
});
