// What the main module hands to the lazily loaded editor and renderer modules, so that one
// instance of the component library (and of its hooks' dispatcher) serves the whole page.
import * as React from "react";
import * as ReactJsxRuntime from "react/jsx-runtime";
import * as ReactDOM from "react-dom";
import * as ReactDOMClient from "react-dom/client";

export { React, ReactJsxRuntime, ReactDOM, ReactDOMClient };

export const getReact = () => React;
export const getReactDom = () => ReactDOMClient;

/** A module's default export, whether it was built as an ES module or as CommonJS. */
export function interopDefault<T>(module: T | { default: T }): T {
  if (typeof module === "object" && module !== null && "default" in module && (module as { __esModule?: boolean }).__esModule !== false) {
    return (module as { default: T }).default;
  }
  return module as T;
}
