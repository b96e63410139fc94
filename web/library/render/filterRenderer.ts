// Draws one filter of the 2-D renderer's filter collection over a fixed scene and returns the
// picture. The renderer itself (canvas, context, stage) is the runtime's; this part picks the
// filter, sets it up the way a still preview needs and tidies up after each picture.

export interface FilterInstance {
  destroy(): void;
  [member: string]: unknown;
}

export type FilterClass = new (options: Record<string, unknown>) => FilterInstance;

export interface FilterRuntime {
  /** The filter collection, by class name. */
  readonly collection: Readonly<Record<string, unknown>>;
  /** True for the collection's filter classes (not its helpers or constants). */
  isFilterClass(value: unknown): value is FilterClass;
  /** Draws the fixed scene through the filter once; the picture as a PNG data URL. */
  draw(filter: FilterInstance): string;
}

export type FilterOptions = Record<string, unknown>;

/** Animated filters are shown at one fixed moment so the picture is the same every time. */
const STILL_TIME = 0.75;
const STILL_SEED = 0.42;

export interface FilterRenderer {
  render(filterClass: string, options: unknown): Promise<string>;
}

function optionsOf(value: unknown): FilterOptions {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? { ...(value as FilterOptions) } : {};
}

/** A renderer whose runtime is loaded on first use; a failed load is tried again next time. */
export function createFilterRenderer(loadRuntime: () => Promise<FilterRuntime>): FilterRenderer {
  let runtime: Promise<FilterRuntime> | undefined;
  const load = () => {
    runtime ??= loadRuntime().catch((error: unknown) => {
      runtime = undefined;
      throw error;
    });
    return runtime;
  };
  return {
    async render(filterClass, options) {
      const { collection, isFilterClass, draw } = await load();
      const FilterType = Object.hasOwn(collection, filterClass) ? collection[filterClass] : undefined;
      if (!isFilterClass(FilterType)) throw new Error(`Filter class "${filterClass}" is not available`);
      const filter = new FilterType(optionsOf(options));
      try {
        if (typeof filter.time === "number") filter.time = STILL_TIME;
        if (typeof filter.seed === "number") filter.seed = STILL_SEED;
        // The glitch filter cuts its slices once at construction; redraw them for the new seed.
        if (filterClass === "GlitchFilter" && typeof filter.refresh === "function") (filter.refresh as () => void).call(filter);
        return draw(filter);
      } finally {
        filter.destroy();
      }
    },
  };
}
