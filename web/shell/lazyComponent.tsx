import { type ComponentType, lazy, Suspense } from "react";

/**
 * A component whose module (with its style sheets) is fetched the first time it renders, so the
 * page's first chunk carries only what its first frame shows. Until the module is there nothing
 * stands in its place; the modules come from the program itself, so that is a moment, not a wait.
 */
export function lazyComponent<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Loaded = lazy(async () => ({ default: await load() }));
  function Deferred(props: P) {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  }
  return Deferred;
}
