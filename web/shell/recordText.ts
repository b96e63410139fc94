// Fields of a service's record as a view shows them. An answer may leave any field out, so a view
// never prints "undefined" nor a separator with nothing on one side: a missing value reads as a
// dash, and a line built of parts keeps only the parts that are there.

/** What a missing value reads as. */
export const MISSING_TEXT = "—";

/** A text or number field as text; absent, null, blank or of another kind it is missing. */
export function presentText(value: unknown): string | undefined {
  if (typeof value === "string") return value.trim() === "" ? undefined : value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return undefined;
}

/** The field as text, or the dash. */
export function fieldText(value: unknown): string {
  return presentText(value) ?? MISSING_TEXT;
}

/** The parts that are present joined by the separator; the dash when none is. */
export function joinPresent(parts: readonly unknown[], separator: string): string {
  const present = parts.map(presentText).filter((part): part is string => part !== undefined);
  return present.length === 0 ? MISSING_TEXT : present.join(separator);
}

/** "v" and a version or revision number, or nothing when the number is missing. */
export function versionText(value: unknown): string | undefined {
  const number = presentText(value);
  return number === undefined ? undefined : `v${number}`;
}

/** A class name built from a field ("is-" + status), or nothing for a missing or unsafe one. */
export function classFromField(prefix: string, value: unknown): string {
  return typeof value === "string" && /^[A-Za-z0-9_-]+$/.test(value) ? ` ${prefix}${value}` : "";
}
