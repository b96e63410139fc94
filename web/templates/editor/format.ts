// Date texts of the editor's panels.

/** A stored moment as "5/3 14:05" in the local time zone; a text that is no date stays as it is. */
export function formatShortDateTime(text: string): string {
  const time = Date.parse(text);
  if (Number.isNaN(time)) return text;
  return new Intl.DateTimeFormat("ja-JP", { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(time);
}
