import { type RefObject, useEffect, useRef, useState } from "react";

/** How close to the viewport an element may come before its preview starts. */
const VISIBLE_MARGIN = "180px";

/**
 * An element reference and a flag that turns true the first time the element comes within 180 px
 * of the viewport, and then stays true. Without an intersection observer it is true at once.
 */
export function useVisibleOnce<T extends Element = HTMLDivElement>(): [RefObject<T | null>, boolean] {
  const ref = useRef<T | null>(null);
  const [visible, setVisible] = useState(() => typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const element = ref.current;
    if (visible || element === null) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) {
          observer.disconnect();
          setVisible(true);
        }
      },
      { rootMargin: VISIBLE_MARGIN },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [visible]);
  return [ref, visible];
}
