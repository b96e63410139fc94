import { type ComponentType, useEffect, useState } from "react";

/** A module of the interface that could not be fetched; the start-up guard in index.html knows it by name. */
export class ModuleLoadError extends Error {
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause), { cause });
    this.name = "ModuleLoadError";
  }
}

/**
 * A component fetched when first shown; `preload` starts the fetch before it renders and settles
 * when the module is there (or has failed, which shows where it renders).
 */
export type LazyComponent<P extends object> = ComponentType<P> & { preload: () => Promise<void> };

/**
 * A component whose module (with its style sheets) is fetched the first time it renders, so the
 * page's first chunk carries only what its first frame shows. Until the module is there nothing
 * stands in its place; the modules come from the program itself, so that is a moment, not a wait.
 * No Suspense boundary is involved: React holds back content that resolves soon after a boundary's
 * fallback for a fixed interval, which would cost every first visit of a view that time.
 */
export function lazyComponent<P extends object>(load: () => Promise<ComponentType<P>>): LazyComponent<P> {
  let loaded: ComponentType<P> | undefined;
  let loading: Promise<ComponentType<P>> | undefined;
  const fetchModule = () =>
    (loading ??= load().then(
      (component) => (loaded = component),
      (failure: unknown) => {
        // A module that cannot be fetched fails where it is shown, as a render error does; its
        // name lets the page's start-up guard say that a file of the interface did not load.
        const error = new ModuleLoadError(failure);
        const Failed: ComponentType<P> = () => {
          throw error;
        };
        return Failed;
      },
    ));
  function Deferred(props: P) {
    const [Loaded, setLoaded] = useState<ComponentType<P> | undefined>(() => loaded);
    useEffect(() => {
      if (Loaded !== undefined) return;
      let current = true;
      void fetchModule().then((component) => current && setLoaded(() => component));
      return () => {
        current = false;
      };
    }, [Loaded]);
    return Loaded === undefined ? null : <Loaded {...props} />;
  }
  return Object.assign(Deferred, { preload: () => fetchModule().then(() => undefined) });
}

/**
 * Runs `callback` once the page has drawn the frame under way, and returns what cancels it. Work
 * that holds the page's thread, or a style sheet the page waits for before it paints, then comes
 * after what is already there has reached the screen.
 */
export function afterFrame(callback: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  // A timer set inside a frame callback fires after that frame has been drawn.
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(callback, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}

/**
 * Starts fetching the modules of components that are not on screen yet once the page has drawn
 * the frame under way, so the first visit of a view or the first opening of a dialog does not wait
 * for its chunk, while the first frame never waits for them.
 */
export function preloadAfterFrame(components: readonly { preload: () => Promise<void> }[]): void {
  afterFrame(() => {
    for (const component of components) void component.preload();
  });
}

/** `preloadAfterFrame` once, when the component that calls it mounts. */
export function usePreloadAfterFrame(components: readonly { preload: () => Promise<void> }[]): void {
  // The list is read at mount only: the modules to fetch do not change with a render.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => preloadAfterFrame(components), []);
}
