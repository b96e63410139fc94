/**
 * The address a view may render as a link, or null. Addresses come from files and services the
 * program does not control, and this page can call native commands: only absolute http and https
 * addresses become links, so a "javascript:" or "data:" address can never run in it.
 */
export function httpLinkOf(url: unknown): string | null {
  if (typeof url !== "string" || url.trim() === "") return null;
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return null;
  }
  return parsed.protocol === "http:" || parsed.protocol === "https:" ? parsed.href : null;
}
