import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useLatestRequest } from "./useLatestRequest";

describe("useLatestRequest", () => {
  it("keeps only the latest request current, and none once unmounted", () => {
    const { result, rerender, unmount } = renderHook(() => useLatestRequest());
    const begin = result.current;
    const first = begin();
    rerender();
    // The same function across renders, so effects that list it do not run again.
    expect(result.current).toBe(begin);
    const second = result.current();
    expect([first(), second()]).toEqual([false, true]);
    unmount();
    expect(second()).toBe(false);
  });

  it("keeps the hooks of one component apart", () => {
    const { result } = renderHook(() => ({ list: useLatestRequest(), save: useLatestRequest() }));
    const listed = result.current.list();
    const saved = result.current.save();
    expect([listed(), saved()]).toEqual([true, true]);
  });
});
