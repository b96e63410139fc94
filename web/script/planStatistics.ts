// The few statistics the planner takes of a teacher timeline.

/**
 * The value at share q of the ascending values (index floor((m − 1) × q), held within the list),
 * or the fallback for an empty list.
 */
export function percentile(values: readonly number[], q: number, fallback: number): number {
  if (values.length === 0) return fallback;
  const ordered = [...values].sort((a, b) => a - b);
  const index = Math.min(ordered.length - 1, Math.max(0, Math.floor((ordered.length - 1) * q)));
  return ordered[index] ?? fallback;
}

/** The differences of consecutive values that are above 0. */
export function positiveGaps(values: readonly number[]): number[] {
  const gaps: number[] = [];
  for (let index = 1; index < values.length; index += 1) {
    const gap = (values[index] ?? 0) - (values[index - 1] ?? 0);
    if (gap > 0) gaps.push(gap);
  }
  return gaps;
}

export function distinctSorted(values: readonly number[]): number[] {
  return [...new Set(values)].sort((a, b) => a - b);
}

export function roundTo(value: number, decimals: number): number {
  const factor = 10 ** decimals;
  return Math.round(value * factor) / factor;
}
