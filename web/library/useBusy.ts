import { useCallback, useRef, useState } from "react";

/**
 * A busy flag held twice: as state for the screen, and in a reference the event handlers read at
 * once, so a second press arriving before the re-render is still refused.
 */
export function useBusy() {
  const busyRef = useRef(false);
  const [busy, setBusyState] = useState(false);
  const setBusy = useCallback((value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  }, []);
  return { busy, busyRef, setBusy };
}
