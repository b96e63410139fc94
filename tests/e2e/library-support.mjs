// The library workspace in the automation build: started with TOLMIRA_AUTOMATION_WORKSPACE, on a
// library root of the test's own (a copy of a fixture, so the test may change it freely).

import { cpSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { repoRoot, startApp, waitForPage } from "./harness.mjs";

// Where the frame remembers the library it opened last.
export const libraryRootStorageKey = "velmora:asset-manager:library-root";

// A throw-away copy of tests/e2e/fixtures/<name>; `remove` deletes it.
export function copyFixture(name) {
  const dir = mkdtempSync(path.join(os.tmpdir(), `tolmira-e2e-${name}-`));
  const root = path.join(dir, "root");
  cpSync(path.join(repoRoot, "tests", "e2e", "fixtures", name), root, { recursive: true, verbatimSymlinks: true });
  return { root, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Starts the library workspace; with `root`, the frame opens that library (as a remembered root).
export async function startLibraryApp({ root, env = {}, dataHome } = {}) {
  const app = await startApp({ dataHome, env: { TOLMIRA_AUTOMATION_WORKSPACE: "library", ...env } });
  try {
    await waitForPage(app.driver);
    if (root !== undefined) {
      await app.driver.executeScript(
        "localStorage.setItem(arguments[0], arguments[1]); location.reload();",
        libraryRootStorageKey,
        root,
      );
      await waitForPage(app.driver);
    }
    return app;
  } catch (error) {
    await app.stop();
    throw error;
  }
}
