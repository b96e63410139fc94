/**
 * The one rule by which views turn an error value into a message: a text error is its own message
 * (an empty one included), an object with a text `message` gives that text (error records and
 * thrown errors alike), anything else gives the view's own fallback.
 */
export function errorMessageOf(error: unknown, fallback: string): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return fallback;
}

/**
 * The stricter rule of the views that show only what an error object says: an object with a text
 * `message` gives that text, anything else (a plain text error included, such as the bare codes of
 * the orchestrator commands) gives the view's fallback.
 */
export function errorObjectMessageOf(error: unknown, fallback: string): string {
  return typeof error === "string" ? fallback : errorMessageOf(error, fallback);
}
