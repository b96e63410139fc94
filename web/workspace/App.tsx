import type { ComponentType } from "react";
import { mainWorkspace } from "../shell/settings";

// The workspace is fixed when the page is built; nothing the window is given at run time picks it.
// Each workspace is a chunk of its own: the window fetches only the one it shows.
export function loadMainWorkspace(): Promise<ComponentType> {
  return mainWorkspace === "studio" ? import("../studio/Studio").then((module) => module.Studio) : import("./LibraryApp").then((module) => module.LibraryApp);
}
