import { lazyComponent } from "../shell/lazyComponent";
import { mainWorkspace } from "../shell/settings";

// Each workspace is a chunk of its own: the window fetches only the one it shows.
const LibraryApp = lazyComponent(() => import("./LibraryApp").then((module) => module.LibraryApp));
const Studio = lazyComponent(() => import("../studio/Studio").then((module) => module.Studio));

// The workspace is fixed when the page is built; nothing the window is given at run time picks it.
export function App() {
  return mainWorkspace === "studio" ? <Studio /> : <LibraryApp />;
}
