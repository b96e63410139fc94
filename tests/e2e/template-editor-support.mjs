// The template-editor window of the real program against the loopback fake orchestrator: the
// program connected with a test token, then the window's route opened on a fixture root.

import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before } from "node:test";
import { By, Origin } from "selenium-webdriver";
import { startOrchestrator } from "../fakes/orchestrator.mjs";
import { appOrigin, invoke, startApp, waitForPage } from "./harness.mjs";
import { copyFixture } from "./library-support.mjs";

const SERVICE = "Velmora Orchestrator Service Token";

export const clearOrchestratorToken = () =>
  spawnSync("secret-tool", ["clear", "service", SERVICE, "account", process.env.USER ?? process.env.LOGNAME ?? "velmora"]);

/**
 * Starts the fake orchestrator, lets `answer(fake)` program it, starts the program connected to it
 * and opens the template-editor window of `account` on `root`. `stop` ends all of it.
 */
export async function openTemplateEditor({ root, account, token, answer, windowRect }) {
  clearOrchestratorToken();
  const fake = await startOrchestrator({ tokens: [token] });
  answer(fake);
  const app = await startApp({ env: { TOLMIRA_CENTRAL_API_ORIGIN: fake.origin, TOLMIRA_CENTRAL_API_CA_FILE: fake.caFile } });
  const { driver } = app;
  if (windowRect) await driver.manage().window().setRect(windowRect);
  await waitForPage(driver);
  assert.deepEqual(await invoke(driver, "central_api_connect", { token }), { ok: true, value: null });
  const query = new URLSearchParams({ window: "template-editor", root, account });
  await driver.get(`${appOrigin}/index.html?${query}`);
  await waitForPage(driver);
  return {
    fake,
    app,
    driver,
    async stop() {
      await app.stop();
      await fake.close();
      clearOrchestratorToken();
    },
  };
}

// The blueprint editor of the template-editor window on a fixture root whose account holds the
// sample blueprint (the editor's own sample for "norbia" as the editor builds it, with a
// `sourceVideoPath` to a teacher video of twelve seconds made here with ffmpeg), and the helpers
// its tests drive it with. It opens before the file's tests (one program for a whole file; then
// `opened(editor)` runs) and ends after them.

export const blueprintFile = "accounts/norbia/teacher-video-blueprints/default.json";
const teacherVideo = "accounts/norbia/teacher-video/main.mp4";
const token = "e2e-editor-token";

function makeTeacherVideo(root) {
  const out = path.join(root, teacherVideo);
  mkdirSync(path.dirname(out), { recursive: true });
  execFileSync(
    "ffmpeg",
    ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=360x640:rate=30", "-f", "lavfi", "-i", "sine=f=440",
      "-t", "12", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart", out],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
}


export function blueprintEditor(opened = async () => {}) {
  let fixture;
  let fake;
  let app;
  let driver;


  const stored = () => JSON.parse(readFileSync(path.join(fixture.root, blueprintFile), "utf8"));
  const storedItem = (id) => stored().timeline.flatMap((track) => track.items).find((item) => item.id === id);
  const saveStatus = () => driver.executeScript(`return document.querySelector(".blueprint-save-status")?.textContent.trim() ?? ""`);
  // The automatic save has written the file once the status is back at "saved" and the file says so.
  const waitForStored = (check, what, timeoutMs = 20000) =>
    driver.wait(async () => (await saveStatus()) === "自動保存済み" && check(stored()), timeoutMs, `the blueprint file never ${what}`);
  // The block of one item on the timeline: its kind's class and its effective start.
  const blockSelector = (kind, startMs) => `.blueprint-action--${kind}[data-start-ms="${startMs}"]`;
  const blockTimes = (kind) =>
    driver.executeScript(
      `return [...document.querySelectorAll(".blueprint-action--" + arguments[0])].map((block) => [Number(block.dataset.startMs), Number(block.dataset.endMs)]);`,
      kind,
    );
  const clickButton = (label) =>
    driver.executeScript(
      `const button = [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === arguments[0]);
       if (!button || button.disabled) return false;
       button.click();
       return true;`,
      label,
    );
  const inspectorText = () => driver.executeScript(`return document.querySelector(".blueprint-inspector")?.textContent ?? ""`);
  const pressKeys = (...modifiers) => {
    let chain = driver.actions();
    for (const key of modifiers) chain = chain.keyDown(key);
    chain = chain.sendKeys("z");
    for (const key of modifiers.reverse()) chain = chain.keyUp(key);
    return chain.perform();
  };
  // Scrolled to the middle of the window, and nothing lies over its centre (or over the point
  // `grabX` beside the centre, where a gesture presses).
  const showCentre = (element, grabX = 0) =>
    driver.wait(
      () =>
        driver.executeScript(
          `const [element, grabX] = arguments;
           element.scrollIntoView({ block: "center", inline: "nearest" });
           const box = element.getBoundingClientRect();
           const top = document.elementFromPoint(box.x + box.width / 2 + grabX, box.y + box.height / 2);
           return top !== null && (element === top || element.contains(top));`,
          element,
          grabX,
        ),
      10000,
      "the element never came into view",
    );
  // A real click: the media element starts playing only for a user's gesture.
  const pointerClick = async (selector) => {
    const element = await driver.findElement(By.css(selector));
    await showCentre(element);
    await driver.actions({ async: true }).move({ origin: element }).click().perform();
  };
  // A real pointer gesture: press on the element's centre, move in small steps (the drag libraries
  // start a drag only after the pointer has moved), release. `grabX` moves the press sideways from
  // the centre (for a block wider than the view).
  // The view can still scroll between the look and the gesture's first move (the timeline follows
  // the playhead), and then WebDriver finds the element out of view before anything was pressed:
  // the gesture is begun again from a fresh look.
  const dragBy = async (element, dx, dy, { steps = 6, grabX = 0 } = {}) => {
    for (let attempt = 1; ; attempt += 1) {
      await showCentre(element, grabX);
      let chain = driver.actions({ async: true }).move({ origin: element, x: grabX }).press();
      for (let step = 1; step <= steps; step += 1) {
        chain = chain.move({ origin: Origin.POINTER, x: Math.round((dx * step) / steps) - Math.round((dx * (step - 1)) / steps),
          y: Math.round((dy * step) / steps) - Math.round((dy * (step - 1)) / steps), duration: 40 });
      }
      try {
        await chain.pause(100).release().perform();
        return;
      } catch (error) {
        if (error?.name !== "ElementNotInteractableError" || attempt === 3) throw error;
        await driver.actions().clear();
      }
    }
  };

  const editor = {
    get driver() {
      return driver;
    },
    get fixture() {
      return fixture;
    },
    stored,
    storedItem,
    saveStatus,
    waitForStored,
    blockSelector,
    blockTimes,
    clickButton,
    inspectorText,
    pressKeys,
    showCentre,
    pointerClick,
    dragBy,
    async open() {
      fixture = copyFixture("template-editor-root");
      makeTeacherVideo(fixture.root);
      // The account has no template on the orchestrator yet (its default answer is 404), so the
      // window edits the blueprint of the account's own store.
      clearOrchestratorToken();
      fake = await startOrchestrator({ tokens: [token], lifetimeMs: 600_000 });
      app = await startApp({ env: { TOLMIRA_CENTRAL_API_ORIGIN: fake.origin, TOLMIRA_CENTRAL_API_CA_FILE: fake.caFile } });
      driver = app.driver;
      await waitForPage(driver);
      assert.deepEqual(await invoke(driver, "central_api_connect", { token }), { ok: true, value: null });
      const query = new URLSearchParams({ window: "template-editor", root: fixture.root, account: "norbia" });
      await driver.get(`${appOrigin}/index.html?${query}`);
      await waitForPage(driver);
      // The editor's module loads lazily; its timeline arrives with it.
      await driver.wait(async () => (await driver.findElements(By.css(".blueprint-action"))).length > 0, 30000, "the editor never showed its timeline");
    },
    async close() {
      await app?.stop();
      await fake?.close();
      clearOrchestratorToken();
      fixture?.remove();
    },
  };
  before(async () => {
    await editor.open();
    await opened(editor);
  });
  after(() => editor.close());
  return editor;
}
