// Build-time settings. They are fixed in the built page: nothing at run time changes them, except
// that the automation build may hand its page the main workspace to show, so one build tests both,
// and shorter poll periods, so its tests do not wait out the shipped ones.

export type MainWorkspace = "studio" | "library";

export function parseMainWorkspace(value: string | undefined): MainWorkspace {
  return value?.trim() === "library" ? "library" : "studio";
}

declare global {
  interface Window {
    /** Set by the automation build's page script only (TOLMIRA_AUTOMATION_WORKSPACE). */
    __TOLMIRA_MAIN_WORKSPACE__?: string;
  }
}

function runtimeWorkspaceSetting(): string | undefined {
  if (typeof window === "undefined") return undefined;
  const value = window.__TOLMIRA_MAIN_WORKSPACE__;
  return typeof value === "string" ? value : undefined;
}

export const mainWorkspace: MainWorkspace = parseMainWorkspace(runtimeWorkspaceSetting() ?? import.meta.env.VITE_MAIN_WORKSPACE);

declare global {
  interface Window {
    /** Set by the automation build's page script only (TOLMIRA_AUTOMATION_POLL_MS). */
    __TOLMIRA_POLL_MS__?: number;
  }
}

/** A poll period of the page: the shipped one, unless the automation build hands the page a shorter one for its tests. */
export function pollPeriodMs(shippedMs: number): number {
  if (typeof window === "undefined") return shippedMs;
  const value = window.__TOLMIRA_POLL_MS__;
  return typeof value === "number" && Number.isInteger(value) && value > 0 && value < shippedMs ? value : shippedMs;
}
