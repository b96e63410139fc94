import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { isUnhealthyRefusal, useHealthReportsFor } from "./healthReports";
import { deferred } from "./testLibrary";
import type { LibraryHealth } from "./types";

describe("what the editing dialogs tell the header", () => {
  it.each([
    [{ code: "library_invalid", message: "素材ライブラリに検証エラーがあるため、登録を開始できません。" }, true],
    [{ code: "registration_validation_failed", message: "保存後のライブラリ検証に失敗したため、変更を取り消しました: x" }, true],
    [{ code: "metadata_validation_failed", message: "保存後のライブラリ検証に失敗したため、変更を取り消しました: x" }, true],
    [{ code: "registration_catalog_changed", message: "カタログが変更されました。" }, false],
    [{ code: "metadata_version_conflict", message: "競合" }, false],
    ["library_invalid", false],
    [new Error("library_invalid"), false],
  ])("a refusal %o says the library is unhealthy: %s", (failure, unhealthy) => {
    expect(isUnhealthyRefusal(failure)).toBe(unhealthy);
  });

  it("shows a change that stood as a healthy library of the answer's count, checked now", () => {
    const showHealth = vi.fn();
    const { result } = renderHook(() => useHealthReportsFor({ showHealth, revalidate: vi.fn(async () => {}) }));
    const before = Date.now();
    result.current.changeStood(306);
    const shown = showHealth.mock.calls[0]![0] as LibraryHealth;
    expect({ ...shown, validatedAt: undefined }).toEqual({ ok: true, assetCount: 306, errors: [], validatedAt: undefined });
    expect(Date.parse(shown.validatedAt)).toBeGreaterThanOrEqual(before - 1000);
  });

  it("validates once after refusals for an unhealthy library, again only after that one answered, and keeps quiet on a failure", async () => {
    const answers = [deferred<void>(), deferred<void>()];
    const revalidate = vi.fn(() => answers[revalidate.mock.calls.length - 1]!.promise);
    const { result } = renderHook(() => useHealthReportsFor({ showHealth: vi.fn(), revalidate }));
    result.current.refusedUnhealthy();
    result.current.refusedUnhealthy();
    expect(revalidate).toHaveBeenCalledTimes(1);
    await act(async () => answers[0]!.reject(new Error("root_locked")));
    result.current.refusedUnhealthy();
    expect(revalidate).toHaveBeenCalledTimes(2);
    await act(async () => answers[1]!.resolve());
  });
});
