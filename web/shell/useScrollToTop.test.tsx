import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useScrollToTopOn } from "./useScrollToTop";

function View({ name }: { name: string }) {
  useScrollToTopOn(name);
  return <p>{name}</p>;
}

afterEach(() => vi.restoreAllMocks());

describe("useScrollToTopOn", () => {
  it("scrolls to the top when the view changes, not when it is drawn again or first", () => {
    const scrolled = vi.spyOn(window, "scrollTo").mockImplementation(() => {});
    const { rerender } = render(<View name="library" />);
    rerender(<View name="library" />);
    expect(scrolled).not.toHaveBeenCalled();
    rerender(<View name="profiles" />);
    expect(scrolled).toHaveBeenCalledTimes(1);
    expect(scrolled).toHaveBeenLastCalledWith({ top: 0, left: 0, behavior: "instant" });
  });
});
