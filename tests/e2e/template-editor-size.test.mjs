// The template-editor window's size on screens of several sizes: 1440 x 920 where the screen's work
// area holds it, else the work area's size, centred on it (never below 960 x 680 unless the area
// itself is smaller). Each screen is an Xvfb of its own; without a window manager the work area
// is the whole screen.

import assert from "node:assert/strict";
import { after, describe, test } from "node:test";
import { screenshot, startXvfb } from "./harness.mjs";
import { startLibraryApp } from "./library-support.mjs";
import { waitForText } from "./studio-support.mjs";
import { libraryWithLocalTemplate, openKurobeEditorWindow } from "./template-window-support.mjs";

const screens = [
  { screen: "1280x800x24", rect: { width: 1280, height: 800, x: 0, y: 0 } },
  // Where it fits it is placed as any window is (without a window manager: at the origin).
  { screen: "1920x1080x24", rect: { width: 1440, height: 920 } },
  { screen: "2560x760x24", rect: { width: 1440, height: 760, x: 560, y: 0 } },
  { screen: "900x640x24", rect: { width: 900, height: 640, x: 0, y: 0 } },
];

describe("the template-editor window on screens of several sizes", () => {
  const library = libraryWithLocalTemplate();
  after(() => library.remove());

  for (const { screen, rect } of screens) {
    test(`on a ${screen.replace(/x24$/, "")} screen it opens at ${rect.width} x ${rect.height}`, async () => {
      const xvfb = await startXvfb(screen);
      const app = await startLibraryApp({ root: library.root, env: { DISPLAY: xvfb.display } });
      try {
        const { driver } = app;
        await openKurobeEditorWindow(driver);
        await waitForText(driver, "テンプレート編集");
        // The window as the screen holds it: the toplevel's size and place.
        const shown = await driver.executeScript("return { width: outerWidth, height: outerHeight, x: screenX, y: screenY };");
        assert.deepEqual(Object.fromEntries(Object.keys(rect).map((key) => [key, shown[key]])), rect, JSON.stringify(shown));
        await screenshot(driver, `template-editor-size-${screen.replace(/x24$/, "")}`);
      } finally {
        await app.stop();
        xvfb.process.kill();
      }
    });
  }
});
