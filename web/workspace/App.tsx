import { LibraryApp } from "./LibraryApp";
import { Studio } from "../studio/Studio";
import { mainWorkspace } from "../shell/settings";

// The workspace is fixed when the page is built; nothing the window is given at run time picks it.
export function App() {
  return mainWorkspace === "studio" ? <Studio /> : <LibraryApp />;
}
