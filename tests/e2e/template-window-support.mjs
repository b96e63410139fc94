// Opening the template-editor window as a user does, from the library workspace's templates view,
// on a library whose account kurobe has a local blueprint: the view then offers
// "テンプレートを開く" without an orchestrator, and the window opens straight into the editor.

import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { By, until } from "selenium-webdriver";
import { chooseOption, prepareLibraryRoot } from "./library-support.mjs";
import { waitForText } from "./studio-support.mjs";

// kurobe's blueprint as a store left it before the orchestrator held templates.
export const kurobeLocalBlueprint = {
  schemaVersion: 1,
  id: "kurobe-teacher",
  accountSlug: "kurobe",
  title: "黒部スタジオの教師動画",
  durationMs: 61499,
  sourceVideoPath: "accounts/kurobe/teacher/main.mp4",
  updatedAt: "2026-04-20T09:30:00Z",
  timeline: [],
  flow: { nodes: [], edges: [] },
  analysis: {
    timedPoints: [],
    overall: [
      { label: "人物", value: "店主が中心" },
      { label: "音声", value: "アフレコ" },
      { label: "BGM", value: "静かなピアノ" },
    ],
  },
};

export function writeKurobeBlueprint(root) {
  const store = path.join(root, "accounts", "kurobe", "teacher-video-blueprints");
  mkdirSync(store, { recursive: true });
  writeFileSync(path.join(store, "kurobe-teacher.json"), `${JSON.stringify(kurobeLocalBlueprint, null, 2)}\n`);
}

// A library root of the fixture with kurobe's local blueprint; `remove` deletes it.
export function libraryWithLocalTemplate() {
  const library = prepareLibraryRoot();
  writeKurobeBlueprint(library.root);
  return library;
}

// In the main window: the templates view of kurobe, then its "テンプレートを開く" clicked. Returns
// the wall-clock time of the click (the page's clock) once WebDriver is in the new window.
export async function openKurobeEditorWindow(driver) {
  const mainWindow = await driver.getWindowHandle();
  // The frame draws its navigation once the library's accounts are in.
  const navigation = await driver.wait(until.elementLocated(By.xpath(`//button[contains(@class,'nav-item')][contains(.,'テンプレート')]`)), 30000);
  await navigation.click();
  await chooseOption(driver, await driver.wait(until.elementLocated(By.css('select[aria-label="運用アカウント"]')), 30000), "kurobe");
  await waitForText(driver, "既存BLUEPRINT・移行待ち");
  // Settled, as a user reads the view before clicking.
  await driver.sleep(500);
  const clickedAt = await driver.executeScript(
    `const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "テンプレートを開く");
     const at = performance.timeOrigin + performance.now();
     button.click();
     return at;`,
  );
  await driver.wait(async () => (await driver.getAllWindowHandles()).length === 2, 30000, "no editor window appeared");
  await driver.switchTo().window((await driver.getAllWindowHandles()).find((handle) => handle !== mainWindow));
  return { mainWindow, clickedAt };
}
