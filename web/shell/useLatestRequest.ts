import { useCallback, useEffect, useRef } from "react";

/**
 * Drops answers that arrive too late. `begin()` starts a request and gives its `isLatest` test:
 * true while no later request of this hook has begun and the component is still mounted. Several
 * requests can be under way at once (the bridge runs each command on its own), so only the latest
 * one's answer may change what the view shows; unmounting drops every answer still to come.
 */
export function useLatestRequest(): () => () => boolean {
  const latest = useRef(0);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      latest.current += 1;
    };
  }, []);

  return useCallback(() => {
    const request = ++latest.current;
    return () => mounted.current && request === latest.current;
  }, []);
}
