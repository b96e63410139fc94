import { LibraryApp } from "../library/LibraryApp";
import { Studio } from "../studio/Studio";
import { type MainWorkspace, mainWorkspace } from "./settings";

export function App({ workspace = mainWorkspace }: { workspace?: MainWorkspace } = {}) {
  return workspace === "studio" ? <Studio /> : <LibraryApp />;
}
