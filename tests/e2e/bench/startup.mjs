// Start-up benchmark: time from process start to the page's first frame on the screen, for the
// program (its automation build with TOLMIRA_STARTUP_PROBE: the page reports the first frame that
// shows the interface, and the program prints "first-render" once its window shows that frame) in
// both workspaces, and for startup-floor, a bare WebKitGTK window on a one-line custom-scheme page
// that reports its first frame the same way. Program and floor runs alternate, so drift of the
// machine falls on both sides alike. Prints the medians, each workspace's ratio to the floor and
// the machine's load; asserts nothing. Needs a display: run under
//   xvfb-run -a -s "-screen 0 1280x900x24" node tests/e2e/bench/startup.mjs [pairs]
//
// Each run has a data folder of its own as XDG_DATA_HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME,
// removed only once every process of the run has ended. What a user's machine keeps between starts
// of any program, and the runs share, is the GPU driver's shader cache (MESA_SHADER_CACHE_DIR) and
// GStreamer's plugin registry (GST_REGISTRY_1_0): one of each for every run of every side, filled
// by the warm-up runs, as a desktop's are filled by its earlier starts. Without the shader cache
// every run compiles the same shaders again (with software rendering, as under Xvfb, that is most
// of the first frame of either side); without the registry the first media element of each run
// scans every GStreamer plugin on the web process's main thread (one to three seconds). Fontconfig's
// caches are the system's (/var/cache/fontconfig) for both sides alike.
//
// Then the template-editor window, opened from the running library workspace as a user opens it
// (the templates view's "テンプレートを開く", through WebDriver; the second argument is the number
// of runs, 5 by default): from the click to its first drawn frame (the gate's text) and to its
// content (the blueprint editor), beside the library workspace's own start-up above. Each window
// of these runs notes when chosen elements are first drawn (TOLMIRA_FRAME_MARKS).

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { repoRoot } from "../harness.mjs";
import { startLibraryApp } from "../library-support.mjs";
import { endRun } from "../process_group.mjs";
import { libraryWithLocalTemplate, openKurobeEditorWindow } from "../template-window-support.mjs";

const pairs = Number(process.argv[2] ?? 15);
const editorRuns = Number(process.argv[3] ?? 5);
const build = process.env.TOLMIRA_BUILD_DIR ?? path.join(repoRoot, "build");
const program = path.join(build, "tolmira-studio-automation");
const floor = path.join(build, "startup-floor");
const workspaces = ["studio", "library"];

const machineCaches = mkdtempSync(path.join(os.tmpdir(), "tolmira-bench-machine-"));
const machineEnv = {
  MESA_SHADER_CACHE_DIR: path.join(machineCaches, "mesa-shaders"),
  GST_REGISTRY_1_0: path.join(machineCaches, "gstreamer-registry.bin"),
};

async function once(binary, extraEnv = {}) {
  const data = mkdtempSync(path.join(os.tmpdir(), "tolmira-bench-"));
  const env = {
    ...process.env,
    TOLMIRA_STARTUP_PROBE: "1",
    XDG_DATA_HOME: data,
    XDG_CACHE_HOME: data,
    XDG_CONFIG_HOME: data,
    ...machineEnv,
    ...extraEnv,
  };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const start = process.hrtime.bigint();
  // The wall clock the page's own clock (performance.timeOrigin) is read against.
  const startedAt = performance.timeOrigin + performance.now();
  const child = spawn(binary, [], { env, stdio: ["ignore", "pipe", "ignore"], detached: true });
  const run = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${binary} gave no first render within 30 s`)), 30000);
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      // "first-render {timing}": the line is read whole, the timing is the page's.
      const line = /first-render ?(.*)\n/.exec(out);
      if (line) {
        clearTimeout(timer);
        let ms = Number(process.hrtime.bigint() - start) / 1e6;
        let timing = {};
        try {
          timing = JSON.parse(line[1] || "{}") ?? {};
        } catch {
          // An older build without the timing.
        }
        // A window that never changed after the report showed the frame already when the page
        // reported it: the time is the report's, not the end of the watch.
        if (timing.screen && timing.screen.changed === false) ms -= timing.screen.waited;
        resolve({ ms, timing, startedAt });
      }
    });
    child.once("exit", (code) => {
      if (out.includes("first-render")) return;
      clearTimeout(timer);
      reject(new Error(`${binary} ended (${code}) before its first render`));
    });
  }).finally(() => endRun(child, data));
  return run;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const runProgram = (workspace) => once(program, { TOLMIRA_AUTOMATION_WORKSPACE: workspace });

const load = () => os.loadavg().map((value) => value.toFixed(2)).join(" ");
const loadBefore = load();

// Warm the file cache and the shader cache once for each binary and workspace.
for (const workspace of workspaces) await runProgram(workspace);
await once(floor);

const times = Object.fromEntries(workspaces.map((workspace) => [workspace, { program: [], floor: [] }]));
const runs = Object.fromEntries(workspaces.map((workspace) => [workspace, { program: [], floor: [] }]));
const record = (workspace, side, run) => {
  times[workspace][side].push(run.ms);
  runs[workspace][side].push(run);
};
for (let i = 0; i < pairs; i++) {
  for (const workspace of workspaces) {
    // Which of the pair goes first alternates too.
    if (i % 2 === 0) {
      record(workspace, "program", await runProgram(workspace));
      record(workspace, "floor", await once(floor));
    } else {
      record(workspace, "floor", await once(floor));
      record(workspace, "program", await runProgram(workspace));
    }
  }
}

const list = (values) => values.map((t) => t.toFixed(0)).join(", ");
console.log(`load average (1, 5, 15 min) before ${loadBefore}, after ${load()}; ${os.cpus().length} cores`);
for (const workspace of workspaces) {
  const { program: programTimes, floor: floorTimes } = times[workspace];
  const ratio = median(programTimes) / median(floorTimes);
  console.log(`${workspace} workspace, ${pairs} interleaved pairs`);
  console.log(`  tolmira-studio  median ${median(programTimes).toFixed(1)} ms  (${list(programTimes)})`);
  console.log(`  startup-floor   median ${median(floorTimes).toFixed(1)} ms  (${list(floorTimes)})`);
  console.log(`  ratio ${ratio.toFixed(2)}x of the floor (goal <= 1.15x)`);
  // Where the time goes, as medians: until the page's clock starts (the program's own start, the
  // web process, the request of the page), then on the page's clock until the document is read,
  // parsed (its module run), the interface is in the mount element, the rendering update that
  // draws it begins, the frame is made, and then until the window shows it.
  for (const side of ["program", "floor"]) {
    const timed = runs[workspace][side].filter((run) => typeof run.timing.origin === "number");
    if (timed.length === 0) continue;
    const stage = (pick) => {
      const values = timed.map(pick).filter((value) => typeof value === "number");
      return values.length > 0 ? `${median(values).toFixed(0)} ms` : "-";
    };
    const parts = [
      `to page clock ${stage((run) => run.timing.origin - run.startedAt)}`,
      `document ${stage((run) => run.timing.document)}`,
      `parsed ${stage((run) => run.timing.parsed)}`,
      `interface in ${stage((run) => run.timing.shown)}`,
      `loaded ${stage((run) => run.timing.loaded)}`,
      `update ${stage((run) => run.timing.update)}`,
      `frame ${stage((run) => run.timing.frame)}`,
      `on screen after ${stage((run) => (run.timing.screen?.changed ? run.timing.screen.waited : run.timing.screen ? 0 : undefined))}`,
      `after the frame ${stage((run) => run.ms - (run.timing.origin - run.startedAt) - run.timing.frame)}`,
    ];
    console.log(`  ${side.padEnd(7)} stages: ${parts.join(", ")}`);
    // Before the page's clock, on the process's side: main() entered (the libraries loaded), GTK
    // up, WebKit's context made, the window shown with its page asked for, then the page's clock
    // (the web process started and the navigation begun).
    const native = timed.filter((run) => run.timing.native && run.timing.native.window > 0);
    if (native.length === 0) continue;
    const step = (pick) => `${median(native.map(pick)).toFixed(0)} ms`;
    const steps = [
      `main entered ${step((run) => run.timing.native.entered - run.startedAt)}`,
      `GTK +${step((run) => run.timing.native.toolkit - run.timing.native.entered)}`,
      `web context +${step((run) => run.timing.native.webContext - run.timing.native.toolkit)}`,
      `window +${step((run) => run.timing.native.window - run.timing.native.webContext)}`,
      `page clock +${step((run) => run.timing.origin - run.timing.native.window)}`,
    ];
    console.log(`  ${side.padEnd(7)} before the page: ${steps.join(", ")}`);
  }
}

// ---- The template-editor window ------------------------------------------------------------------

const marks = JSON.stringify({ frame: "#root > *", content: ".blueprint-editor" });

async function openEditorOnce(library) {
  const app = await startLibraryApp({ root: library.root, env: { ...machineEnv, TOLMIRA_FRAME_MARKS: marks } });
  try {
    const { driver } = app;
    const { clickedAt } = await openKurobeEditorWindow(driver);
    const seen = await driver.wait(
      async () => {
        const noted = await driver.executeScript("return window.__TOLMIRA_FRAME_MARKS__ ?? null;").catch(() => null);
        return noted && typeof noted.content === "number" ? noted : null;
      },
      60000,
      "the editor never showed its content",
    );
    return { frame: seen.frame - clickedAt, content: seen.content - clickedAt };
  } finally {
    await app.stop();
  }
}

if (editorRuns > 0) {
  const library = libraryWithLocalTemplate();
  const editor = { frame: [], content: [] };
  try {
    await openEditorOnce(library);  // warm-up
    for (let i = 0; i < editorRuns; i++) {
      const run = await openEditorOnce(library);
      editor.frame.push(run.frame);
      editor.content.push(run.content);
    }
  } finally {
    library.remove();
  }
  const mainStartup = median(times.library.program);
  console.log(`template-editor window, opened from the running library workspace, ${editorRuns} runs`);
  console.log(`  first drawn frame after the click  median ${median(editor.frame).toFixed(1)} ms  (${list(editor.frame)})  (goal <= 300 ms)`);
  console.log(`  content after the click            median ${median(editor.content).toFixed(1)} ms  (${list(editor.content)})`);
  console.log(`  library workspace's own start-up   median ${mainStartup.toFixed(1)} ms (above)`);
  console.log(`  content ${(median(editor.content) / mainStartup).toFixed(2)}x the main window's start-up (goal <= 1.0x)`);
}

rmSync(machineCaches, { recursive: true, force: true });
