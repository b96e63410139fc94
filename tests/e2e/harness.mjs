// Reusable end-to-end harness: drives the automation build of TOLMIRA Studio through
// WebKitWebDriver. Import it from any *.test.mjs in this directory:
//
//   import { startApp, invoke, takeLog, pushAnswers, screenshot, waitForPage } from "./harness.mjs";
//   const app = await startApp();           // Xvfb if no DISPLAY, WebKitWebDriver, a session
//   await waitForPage(app.driver);          // the page has rendered into #root
//   const r = await invoke(app.driver, "plugin:app|name");   // { ok: true, value } | { ok: false, error }
//   await pushAnswers(app.driver, [true]);  // next confirm answers true (open/save: a path or null)
//   const log = await takeLog(app.driver);  // dialog and opener calls so far: [{ plugin, command, args }]
//   await screenshot(app.driver, "name");   // tests/e2e/artifacts/name.png
//   await app.stop();
//
// Environment: TOLMIRA_AUTOMATION_BINARY (default build/tolmira-studio-automation),
// WEBKIT_WEBDRIVER (default WebKitWebDriver on PATH), TOLMIRA_AUTOMATION_POLL_MS (default POLL_MS,
// the page's poll period). Each startApp() gets fresh XDG data, config and cache directories, so
// web storage starts empty; pass { dataHome } to reuse one. Pass { env } to add variables to the
// program's environment (for example TOLMIRA_PROJECT_API_ORIGIN), and { openFiles } to start it
// with that soft limit on open files (the hard one stays).
// programPid(app) is the program's process id, for looking at it from outside.

import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, readlinkSync, realpathSync, writeFileSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Builder, By } from "selenium-webdriver";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const artifactsDir = path.join(here, "artifacts");
export const binary =
  process.env.TOLMIRA_AUTOMATION_BINARY ?? path.join(repoRoot, "build", "tolmira-studio-automation");
// Must match the name the program reports to the automation session.
export const browserName = "tolmira-studio";
export const appOrigin = "tolmira://localhost";
// The poll period the automation build's page uses in these tests (TOLMIRA_AUTOMATION_POLL_MS).
export const POLL_MS = 200;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1");
      socket.once("connect", () => (socket.destroy(), resolve(true)));
      socket.once("error", () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on port ${port}`);
}

// An Xvfb of our own when the caller gave no display (CI runs the suite under xvfb-run); `screen`
// is its one screen's size and depth.
export function startXvfb(screen = "1280x900x24") {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    let text = "";
    xvfb.once("error", reject);
    xvfb.stdout.on("data", (chunk) => {
      text += chunk;
      const match = /^(\d+)\s*$/m.exec(text);
      if (match) resolve({ display: `:${match[1]}`, process: xvfb });
    });
    setTimeout(() => reject(new Error("Xvfb did not start")), 10000).unref();
  });
}

// After a session's deletion the driver ends the program by itself, some 50-350 ms after it has
// answered. A signal that ends the driver inside that time leaves the program running as an
// orphan (a window the session did not open keeps it alive) that holds the driver's standard
// error, and that pipe then keeps this test process from ever exiting. So the driver's group is
// ended only once the driver has no program left, or after a grace time, and the pipe is waited
// for until every holder has closed it.
const liveGroups = new Set();
process.once("exit", () => {
  for (const group of liveGroups) signalGroup(group.pid, "SIGKILL");
});

function trackGroup(child) {
  const group = { pid: child.pid, child, closed: false };
  group.whenClosed = new Promise((resolve) =>
    child.once("close", () => {
      group.closed = true;
      liveGroups.delete(group);
      resolve();
    }),
  );
  liveGroups.add(group);
  return group;
}

function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // The group has ended already.
  }
}

// The processes `pid` has started and that still run, read thread by thread: a thread that ends
// meanwhile takes only its own list along, never the others'.
function childrenOf(pid) {
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return [];
  }
  return tasks.flatMap((task) => {
    try {
      return readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(/\s+/).filter(Boolean);
    } catch {
      return [];
    }
  });
}

// Never what keeps the process alive: the driver's handle does that while it runs.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());

async function endGroup(group, graceMs = 10000) {
  const closedWithin = (ms) =>
    group.closed || Promise.race([group.whenClosed.then(() => true), sleep(ms).then(() => false)]);
  for (const deadline = Date.now() + graceMs; !group.closed && Date.now() < deadline; await sleep(50)) {
    if (childrenOf(group.pid).length === 0) break;
  }
  signalGroup(group.pid, "SIGTERM");
  if (!(await closedWithin(graceMs))) {
    signalGroup(group.pid, "SIGKILL");
    await closedWithin(graceMs);
  }
  // Should anything outside the group still hold the pipe, it must not keep this process alive.
  group.child.stderr?.destroy();
  liveGroups.delete(group);
}

// What the driver and the program printed, one file per session, so that a web process that died
// under a test leaves its last words in the artifacts; a crash is also told on standard error.
function keepDriverLog(text) {
  if (!text) return;
  const dir = process.env.TOLMIRA_E2E_PROGRAM_LOGS ?? path.join(artifactsDir, "program-logs");
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${path.basename(process.argv[1] ?? "session", ".mjs")}-${process.pid}-${Date.now()}.log`);
  writeFileSync(file, text);
  if (/crash|terminated|Segmentation|SIGSEGV|SIGABRT|Aborted|core dumped/i.test(text)) {
    process.stderr.write(`--- the program's log (${file}), last lines ---\n${text.slice(-4000)}\n---\n`);
  }
}

export async function startApp({ dataHome, env: extraEnv = {}, openFiles } = {}) {
  const cleanups = [];
  // WebKitWebDriver starts the program with its own environment, so the program inherits this.
  // The page polls every POLL_MS instead of its shipped 5 and 10 s, so journeys do not wait timers out.
  const env = { TOLMIRA_AUTOMATION_POLL_MS: String(POLL_MS), ...process.env, ...extraEnv };
  if (!env.DISPLAY) {
    const xvfb = await startXvfb();
    env.DISPLAY = xvfb.display;
    cleanups.push(() => xvfb.process.kill());
  }
  for (const name of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"]) {
    if (name === "XDG_DATA_HOME" && dataHome) {
      env[name] = dataHome;
      continue;
    }
    const dir = mkdtempSync(path.join(os.tmpdir(), "tolmira-e2e-"));
    env[name] = dir;
    cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  }
  const port = await freePort();
  // The driver leads a process group of its own, which the program it starts and the program's web
  // processes join (see endGroup).
  const driverCommand = [process.env.WEBKIT_WEBDRIVER ?? "WebKitWebDriver", `--port=${port}`];
  // prlimit runs the driver in its own place (same process), and the program inherits the limit.
  if (openFiles !== undefined) driverCommand.unshift("prlimit", `--nofile=${openFiles}:`, "--");
  const webdriver = spawn(driverCommand[0], driverCommand.slice(1), {
    env,
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  });
  const group = trackGroup(webdriver);
  let driverLog = "";
  webdriver.stderr.on("data", (chunk) => (driverLog += chunk));
  cleanups.push(() => endGroup(group));
  const stopAll = async () => {
    for (const cleanup of cleanups.reverse()) {
      try {
        await cleanup();
      } catch {
        // Best effort: a helper that already ended is fine.
      }
    }
  };
  try {
    await waitForPort(port, 10000);
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName, "webkitgtk:browserOptions": { binary, args: [] } })
      .build();
    await driver.manage().setTimeouts({ script: 15000 });
    return {
      driver,
      env,
      driverPid: webdriver.pid,
      driverLog: () => driverLog,
      async stop() {
        try {
          await driver.quit();
        } catch {
          // The program may have closed its last window already.
        }
        await stopAll();
        keepDriverLog(driverLog);
      },
    };
  } catch (error) {
    await stopAll();
    throw new Error(`${error.message}\n${driverLog}`);
  }
}

// The program's process: the driver's child that runs the automation binary.
export function programPid(app) {
  const want = realpathSync(binary);
  for (const pid of childrenOf(app.driverPid)) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === want) return Number(pid);
    } catch {
      // Gone meanwhile.
    }
  }
  return undefined;
}

// How many elements of the page match a CSS selector, read in the page itself: an element handle
// found while the view takes the element away goes stale under WebDriver before it is counted, so
// a wait for something to close polls this instead of findElements.
export async function countOf(driver, css) {
  return driver.executeScript("return document.querySelectorAll(arguments[0]).length;", css);
}

// Calls a command through the page bridge; never throws for a refused command.
export async function invoke(driver, cmd, args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__TOLMIRA__.invoke(arguments[0], arguments[1] ?? undefined)
       .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    cmd,
    args ?? null,
  );
}

export async function pushAnswers(driver, answers) {
  const result = await invoke(driver, "plugin:automation|push_answers", { answers });
  if (!result.ok) throw new Error(String(result.error));
}

export async function takeLog(driver) {
  const result = await invoke(driver, "plugin:automation|take_log");
  if (!result.ok) throw new Error(String(result.error));
  return result.value;
}

// A script that reaches a page while it unloads is refused with this error; a poll that waits for
// the next page asks again.
const unloading = (error) => error?.name === "NoSuchFrameError";

export async function waitForPage(driver, timeoutMs = 20000) {
  await driver.wait(
    () =>
      driver
        .executeScript(
          `return document.readyState === "complete" && !!window.__TOLMIRA__ &&
                  !!document.getElementById("root") && document.getElementById("root").childElementCount > 0;`,
        )
        .catch((error) => {
          if (unloading(error)) return false;
          throw error;
        }),
    timeoutMs,
    "the page did not render",
  );
}

// Runs `prepare` (a script body given `args`, e.g. to set storage or the address), then reloads the
// page and returns once the new page has rendered. The reload starts only after the script's answer
// is on its way: a reload inside the script can unload the page before WebDriver has the answer.
// The old page is marked, so the wait cannot end on it while it is still unloading.
export async function reloadPage(driver, prepare = "", ...args) {
  await driver.executeScript(`${prepare}\nwindow.__tolmiraOldPage = true;\nsetTimeout(() => location.reload(), 0);`, ...args);
  await driver.wait(
    () =>
      driver.executeScript("return !window.__tolmiraOldPage").catch((error) => {
        if (unloading(error)) return false;
        throw error;
      }),
    20000,
    "the page did not reload",
  );
  await waitForPage(driver);
}

// WebKit's screenshot is the last painted frame, which can trail the document: wait for the fonts
// and two frames so the picture shows what the user sees.
export async function screenshot(driver, name) {
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
  await driver.sleep(150);
  mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, `${name}.png`);
  writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
  return file;
}

// The window cannot shrink below its minimum, so a narrower width runs the same page in a frame of
// `width` px on top of the window: the frame has its own viewport, so the width rules apply to it
// exactly as to a narrow window. It is written from the window's own index, so it loads the same
// scripts and styles, and the globals the program's page script gives the top frame only (the
// bridge, the media server, the settings of the automation build) are handed to it before any of
// them runs. Leaves the driver inside the frame; `driver.switchTo().defaultContent()` leaves it.
export async function openNarrowFrame(driver, width) {
  const written = await driver.executeAsyncScript(`const [width, done] = arguments;
    (async () => {
      const html = await (await fetch(location.href)).text();
      const shade = document.createElement("div");
      shade.style.cssText = "position:fixed;inset:0;z-index:2147483647;background:#555;";
      const frame = document.createElement("iframe");
      frame.id = "narrow-frame";
      frame.style.cssText = "display:block;width:" + width + "px;height:100%;border:0;background:#fff;";
      shade.append(frame);
      document.body.append(shade);
      const doc = frame.contentDocument;
      doc.open();
      for (const name of Object.getOwnPropertyNames(window).filter((n) => n.startsWith("__TOLMIRA"))) {
        Object.defineProperty(frame.contentWindow, name, { value: window[name] });
      }
      doc.write(html);
      doc.close();
      done(null);
    })().catch((error) => done(String(error)));`, width);
  if (written !== null) throw new Error(`the ${width} px frame was not written: ${written}`);
  await driver.switchTo().frame(driver.findElement(By.id("narrow-frame")));
  await waitForPage(driver);
}
