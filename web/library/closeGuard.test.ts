// @vitest-environment node
import { describe, expect, it } from "vitest";
import { planDialogClose } from "./closeGuard";

describe("a request to close an editing dialog", () => {
  it.each([
    [{ busy: false, unsaved: false }, "close"],
    [{ busy: false, unsaved: true }, "ask"],
    [{ busy: true, unsaved: true }, "ignore"],
    [{ busy: true, unsaved: false }, "ignore"],
  ] as const)("%o: %s", (state, outcome) => {
    expect(planDialogClose(state)).toBe(outcome);
  });
});
