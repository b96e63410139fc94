// A web process that dies under the program (killed here): the window's page is loaded again in a new web
// process, and the program says on standard error what happened. The shipped program is run
// directly (a WebDriver session ends itself when its page crashes). Each web process, the one started
// after a crash too, starts with the allocator settings the program chose for them.
//
// Environment: TOLMIRA_BINARY (default build/tolmira-studio).

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { repoRoot, startXvfb } from "./harness.mjs";
import { webProcessesOf } from "./bench/process_memory.mjs";

const shipped = process.env.TOLMIRA_BINARY ?? path.join(repoRoot, "build", "tolmira-studio");
const cleanups = [];
after(() => cleanups.reverse().forEach((cleanup) => cleanup()));

let stderrSoFar = () => "";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The GLIBC_TUNABLES a process started with (its environment as the kernel keeps it).
const tunablesOf = (pid) =>
  readFileSync(`/proc/${pid}/environ`, "utf8")
    .split("\0")
    .find((entry) => entry.startsWith("GLIBC_TUNABLES="));
const fixedThresholds = "GLIBC_TUNABLES=glibc.malloc.trim_threshold=131072";

async function until(what, check, timeoutMs) {
  for (const deadline = Date.now() + timeoutMs; Date.now() < deadline; await sleep(100)) {
    const value = check();
    if (value) return value;
  }
  throw new Error(`timed out waiting for ${what}: ${JSON.stringify(stderrSoFar())}`);
}

test("a crashed page is loaded again in a new web process, and the crash is told", async () => {
  const env = { ...process.env };
  delete env.GLIBC_TUNABLES;
  if (!env.DISPLAY) {
    const xvfb = await startXvfb();
    env.DISPLAY = xvfb.display;
    cleanups.push(() => xvfb.process.kill());
  }
  for (const name of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"]) {
    env[name] = mkdtempSync(path.join(os.tmpdir(), "tolmira-crash-"));
    const dir = env[name];
    cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  }
  const program = spawn(shipped, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  program.stderr.on("data", (chunk) => (stderr += chunk));
  stderrSoFar = () => stderr;
  const ended = new Promise((resolve) => program.once("close", (code, signal) => resolve({ code, signal })));
  cleanups.push(() => program.exitCode === null && program.kill("SIGKILL"));

  // One reading of /proc, so the process waited for is the one named.
  const first = await until("the page's web process", () => webProcessesOf(program.pid).at(0), 20000);
  assert.equal(tunablesOf(first), fixedThresholds);
  // Let the page start before it is ended.
  await sleep(1500);
  process.kill(first, "SIGKILL");

  await until("the crash on standard error", () => /the page of window "main" crashed; loading it again\n/.test(stderr), 15000);
  const second = await until(
    "a new web process",
    () => webProcessesOf(program.pid).find((pid) => pid !== first),
    20000,
  );
  assert.notEqual(second, first);
  assert.equal(tunablesOf(second), fixedThresholds);
  assert.equal(program.exitCode, null, "the program still runs");

  // A second crash soon after the reload is told, and the page is not loaded again. (The new process
  // is given time to start: one ended while it starts takes WebKit's launcher down with it.)
  await sleep(1500);
  process.kill(second, "SIGKILL");
  await until("the second crash on standard error", () => /the page of window "main" crashed\n/.test(stderr), 15000);
  await sleep(1500);
  assert.equal(webProcessesOf(program.pid).filter((pid) => pid !== first && pid !== second).length, 0);

  program.kill("SIGTERM");
  const { signal } = await ended;
  assert.ok(signal === "SIGTERM" || signal === null);
});
