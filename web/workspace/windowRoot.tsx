import { type ComponentType, StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { lazyComponent } from "../shell/lazyComponent";
import { App } from "./App";

// The other windows' roots are fetched only by the window that shows them.
const AiChatWindow = lazyComponent(() => import("../templates/AiChatWindow").then((module) => module.AiChatWindow));
const TemplateEditorFrame = lazyComponent(() => import("./TemplateEditorFrame").then((module) => module.TemplateEditorFrame));

export type WindowKind = "ai-chat" | "template-editor" | "main";

/** The first `window` parameter decides, compared exactly; anything else is the main window. */
export function windowKindOf(search: string): WindowKind {
  const value = new URLSearchParams(search).get("window");
  if (value === "ai-chat" || value === "template-editor") return value;
  return "main";
}

const rootComponents: Record<WindowKind, ComponentType> = {
  "ai-chat": AiChatWindow,
  "template-editor": TemplateEditorFrame,
  main: () => <App />,
};

export function rootComponentFor(search: string): ComponentType {
  return rootComponents[windowKindOf(search)];
}

export function mountWindowRoot(doc: Document = document, search: string = window.location.search): Root {
  const element = doc.getElementById("root");
  if (!element) throw new Error("Application root element was not found");
  const kind = windowKindOf(search);
  // Says which root this window mounted, for tests and for reading a screenshot's DOM later.
  element.dataset.windowKind = kind;
  const RootComponent = rootComponents[kind];
  const root = createRoot(element);
  root.render(
    <StrictMode>
      <RootComponent />
    </StrictMode>,
  );
  return root;
}
