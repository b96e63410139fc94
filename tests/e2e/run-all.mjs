// Runs the end-to-end files side by side. Each file runs in a world of its own: its own Xvfb
// display, its own D-Bus session with a freshly unlocked keyring and its own XDG folders
// (scripts/with-test-session.sh), and the harness gives each program its own driver port and data
// folders. So files that store or clear the same keyring item never see each other's.
//
// WebKit's web process now and then dies under Xvfb for reasons of its own (the program then
// reports the crash on standard error; see harness.mjs). A file whose run saw such a crash is run
// once more and the crash is told; every other failure stands, and a file that fails again stands
// too.
//
//   node run-all.mjs [file ...]     (default: every *.test.mjs here)
//
// TOLMIRA_E2E_JOBS sets how many files run at once (default: half the cores, at least 2, at most 4).
// A file keeps its program waiting on the driver and the page much of the time, so even on 2 or 3
// cores two files at once keep them busier and end sooner than one.

import { spawn } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startXvfb } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, "../..");
const withTestSession = path.join(repoRoot, "scripts", "with-test-session.sh");
const logsRoot = path.join(here, "artifacts", "program-logs");
const files = process.argv.length > 2 ? process.argv.slice(2) : readdirSync(here).filter((name) => name.endsWith(".test.mjs")).sort();
const crashText = /the page of window "[^"]*" (crashed|exceeded its memory limit)/;
const cores = os.availableParallelism?.() ?? os.cpus().length;
const jobs = Math.max(1, Number(process.env.TOLMIRA_E2E_JOBS) || Math.min(4, Math.max(2, Math.floor(cores / 2))));

function runProcess(command, args, env) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd: here, stdio: ["ignore", "pipe", "pipe"], env });
    let stdout = "";
    let stderr = "";
    child.stdout.setEncoding("utf8").on("data", (chunk) => (stdout += chunk));
    child.stderr.setEncoding("utf8").on("data", (chunk) => (stderr += chunk));
    child.once("error", (error) => resolve({ status: 1, signal: null, stdout, stderr: `${stderr}${error.message}\n` }));
    child.once("close", (status, signal) => resolve({ status, signal, stdout, stderr }));
  });
}

async function runOnce(file, attempt) {
  const logs = path.join(logsRoot, `${path.basename(file, ".mjs")}-${attempt}`);
  rmSync(logs, { recursive: true, force: true });
  mkdirSync(logs, { recursive: true });
  const xvfb = await startXvfb();
  const env = { ...process.env, DISPLAY: xvfb.display, TOLMIRA_E2E_PROGRAM_LOGS: logs };
  // A session of the file's own, even when this runner itself runs inside one.
  delete env.TOLMIRA_TEST_SESSION;
  delete env.WAYLAND_DISPLAY;
  const started = Date.now();
  let result;
  try {
    result = await runProcess(withTestSession, [process.execPath, "--test", "--test-timeout=120000", file], env);
  } finally {
    xvfb.process.kill();
  }
  const seconds = (Date.now() - started) / 1000;
  const { status, signal, stdout, stderr } = result;
  // One file's output in one piece, so that files running side by side do not interleave.
  process.stdout.write(stdout);
  process.stderr.write(stderr);
  const count = (name) => Number(new RegExp(`^# ${name} (\\d+)$`, "m").exec(stdout)?.[1] ?? 0);
  const crashed = readdirSync(logs).some((name) => crashText.test(readFileSync(path.join(logs, name), "utf8")));
  return { passed: status === 0 && signal === null, crashed, seconds, tests: count("tests"), pass: count("pass"), fail: count("fail"), cancelled: count("cancelled") };
}

async function runFile(file) {
  let result = await runOnce(file, 1);
  if (!result.passed && result.crashed) {
    retried.push(file);
    process.stdout.write(`# ${file}: the web process crashed during the run; running the file once more\n`);
    const again = await runOnce(file, 2);
    result = { ...again, seconds: result.seconds + again.seconds };
  }
  process.stdout.write(`# ${file}: ${result.passed ? "passed" : "FAILED"} in ${result.seconds.toFixed(1)} s\n`);
  return result;
}

const failed = [];
const retried = [];
const results = new Map();
const totals = { tests: 0, pass: 0, fail: 0, cancelled: 0 };
// The largest files first, so that a long one does not start last and leave the others idle.
const queue = [...files].sort((a, b) => statSync(path.resolve(here, b)).size - statSync(path.resolve(here, a)).size);
const started = Date.now();
await Promise.all(
  Array.from({ length: Math.min(jobs, queue.length) }, async () => {
    for (let file = queue.shift(); file !== undefined; file = queue.shift()) results.set(file, await runFile(file));
  }),
);
for (const file of files) {
  const result = results.get(file);
  if (!result.passed) failed.push(file);
  for (const key of Object.keys(totals)) totals[key] += result[key];
}
process.stdout.write(`# time of each file (s): ${files.map((file) => `${path.basename(file, ".test.mjs")} ${results.get(file).seconds.toFixed(1)}`).join(", ")}\n`);
process.stdout.write(`# ${files.length} files, ${jobs} at a time, in ${((Date.now() - started) / 1000).toFixed(1)} s\n`);
process.stdout.write(`# all files: tests ${totals.tests}, pass ${totals.pass}, fail ${totals.fail}, cancelled ${totals.cancelled}\n`);
if (retried.length > 0) process.stdout.write(`# run again after a web process crash: ${retried.join(", ")}\n`);
if (failed.length > 0) {
  process.stdout.write(`# end-to-end files that failed: ${failed.join(", ")}\n`);
  process.exit(1);
}
process.stdout.write(`# all ${files.length} end-to-end files passed\n`);
