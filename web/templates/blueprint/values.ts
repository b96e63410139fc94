// Small value rules shared by the blueprint functions.

/**
 * A deep copy by a JSON round trip: documents are JSON, and a copy made this way shares nothing
 * with its source, so editing a template never reaches the item it came from.
 */
export function copyJson<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

/** The number when it is a finite number, else nothing (a missing or malformed measure). */
export function finiteNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

/**
 * Measures are read through this, so a member missing from an analysed document falls back to
 * the value that stands for "absent" and no NaN reaches a computed member.
 */
export function finiteOr(value: unknown, fallback: number): number {
  return finiteNumber(value) ?? fallback;
}
