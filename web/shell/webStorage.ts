// The web view's local storage for remembered choices. Storage can be disabled, full or throw on
// access (a page without an origin, a private window); a choice that cannot be read or kept is
// simply not remembered, so every call here swallows storage errors.

export function readStoredValue(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStoredValue(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // not remembered
  }
}

export function removeStoredValue(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // nothing to forget
  }
}
