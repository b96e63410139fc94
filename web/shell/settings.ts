// Build-time settings. They are fixed in the built page: nothing at run time changes them.

export type MainWorkspace = "studio" | "library";

export function parseMainWorkspace(value: string | undefined): MainWorkspace {
  return value?.trim() === "library" ? "library" : "studio";
}

export const mainWorkspace: MainWorkspace = parseMainWorkspace(import.meta.env.VITE_MAIN_WORKSPACE);
