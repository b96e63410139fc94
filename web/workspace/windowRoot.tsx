import { type ComponentType, StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { type LazyComponent, lazyComponent } from "../shell/lazyComponent";
import { loadMainWorkspace } from "./App";

// Every window's root is a chunk of its own, fetched only by the window that shows it.
const AiChatWindow = lazyComponent(() => import("../templates/AiChatWindow").then((module) => module.AiChatWindow));
const TemplateEditorFrame = lazyComponent(() => import("./TemplateEditorFrame").then((module) => module.TemplateEditorFrame));
const MainWorkspace = lazyComponent(loadMainWorkspace);

export type WindowKind = "ai-chat" | "template-editor" | "main";

/** The first `window` parameter decides, compared exactly; anything else is the main window. */
export function windowKindOf(search: string): WindowKind {
  const value = new URLSearchParams(search).get("window");
  if (value === "ai-chat" || value === "template-editor") return value;
  return "main";
}

const rootComponents: Record<WindowKind, LazyComponent<object>> = {
  "ai-chat": AiChatWindow,
  "template-editor": TemplateEditorFrame,
  main: MainWorkspace,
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
  // The root's chunk is on its way while React starts.
  void RootComponent.preload();
  const root = createRoot(element);
  root.render(
    <StrictMode>
      <RootComponent />
    </StrictMode>,
  );
  return root;
}
