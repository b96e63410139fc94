// The text rules both editing dialogs share: list fields typed as one text, and values shown as text.

/** The descriptive fields both editing forms hold as typed text (lists as one text each). */
export interface DescriptiveFields {
  label: string;
  description: string;
  tags: string;
  recommendedUses: string;
  avoidUses: string;
  aliases: string;
  sourceType: string;
  source: string;
  creator: string;
  license: string;
  landingUrl: string;
  licenseStatus: string;
  originAccount: string;
  episodeIds: string;
}

/**
 * The parts of a list field: split at every separator, each part trimmed (Unicode white space, the
 * ideographic space included), empty parts dropped, later repeats of a value dropped.
 */
export function uniqueValuesOf(text: string, separators: RegExp): string[] {
  const values = text.split(separators).map((part) => part.trim());
  return [...new Set(values.filter((part) => part !== ""))];
}

/** The registration form separates at commas and line feeds only. */
export const REGISTRATION_SEPARATORS = /[,\n]/;
/** The editor also separates at the Japanese comma. */
export const EDITOR_SEPARATORS = /[,、\n]/;

/** A list as one line: the values joined with " / ", or the given text when there are none. */
export function joinedList(values: readonly unknown[], empty = "なし"): string {
  return values.length === 0 ? empty : values.map(scalarText).join(" / ");
}

/** A value of a list as it reads in the list. */
export function scalarText(value: unknown): string {
  return typeof value === "string" ? value : (JSON.stringify(value) ?? String(value));
}

/** Text, numbers and booleans as they read; anything else as compact JSON. */
export function valueText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return JSON.stringify(value) ?? String(value);
}

/** The members of a JSON object, or none for any other value. */
export function membersOf(value: unknown): [string, unknown][] {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? Object.entries(value) : [];
}
