import { useLayoutEffect, useRef } from "react";

/**
 * A view opens at its top: when `view` changes the window scrolls back to its start before the
 * new view is drawn, rather than keeping the place the last view was read at. The first view is
 * left where the page is.
 */
export function useScrollToTopOn(view: unknown) {
  const shown = useRef(view);
  useLayoutEffect(() => {
    if (Object.is(shown.current, view)) return;
    shown.current = view;
    window.scrollTo({ top: 0, left: 0, behavior: "instant" });
  }, [view]);
}
