// Build-time settings. They are fixed in the built page: nothing at run time changes them, except
// that the automation build may hand its page the main workspace to show, so one build tests both.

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

export const mainWorkspace: MainWorkspace = parseMainWorkspace(
  runtimeWorkspaceSetting() ?? import.meta.env.VITE_MAIN_WORKSPACE,
);
