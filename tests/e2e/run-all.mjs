// Runs the end-to-end files one at a time. WebKit's web process now and then dies under Xvfb for
// reasons of its own (the program then reports the crash on standard error; see harness.mjs). A file
// whose run saw such a crash is run once more and the crash is told; every other failure stands,
// and a file that fails again stands too.
//
//   node run-all.mjs [file ...]     (default: every *.test.mjs here)

import { spawnSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const logsRoot = path.join(here, "artifacts", "program-logs");
const files = process.argv.length > 2 ? process.argv.slice(2) : readdirSync(here).filter((name) => name.endsWith(".test.mjs")).sort();
const crashText = /the page of window "[^"]*" (crashed|exceeded its memory limit)/;

function runOnce(file, attempt) {
  const logs = path.join(logsRoot, `${path.basename(file, ".mjs")}-${attempt}`);
  rmSync(logs, { recursive: true, force: true });
  mkdirSync(logs, { recursive: true });
  const { status, signal, stdout } = spawnSync(process.execPath, ["--test", "--test-timeout=120000", file], {
    cwd: here,
    stdio: ["ignore", "pipe", "inherit"],
    encoding: "utf8",
    maxBuffer: 256 * 1024 * 1024,
    env: { ...process.env, TOLMIRA_E2E_PROGRAM_LOGS: logs },
  });
  process.stdout.write(stdout);
  const count = (name) => Number(new RegExp(`^# ${name} (\\d+)$`, "m").exec(stdout)?.[1] ?? 0);
  const crashed = readdirSync(logs).some((name) => crashText.test(readFileSync(path.join(logs, name), "utf8")));
  return { passed: status === 0 && signal === null, crashed, tests: count("tests"), pass: count("pass"), fail: count("fail"), cancelled: count("cancelled") };
}

const failed = [];
const retried = [];
const totals = { tests: 0, pass: 0, fail: 0, cancelled: 0 };
for (const file of files) {
  let result = runOnce(file, 1);
  if (!result.passed && result.crashed) {
    retried.push(file);
    process.stdout.write(`# ${file}: the web process crashed during the run; running the file once more\n`);
    result = runOnce(file, 2);
  }
  if (!result.passed) failed.push(file);
  for (const key of Object.keys(totals)) totals[key] += result[key];
}
process.stdout.write(`# all files: tests ${totals.tests}, pass ${totals.pass}, fail ${totals.fail}, cancelled ${totals.cancelled}\n`);
if (retried.length > 0) process.stdout.write(`# run again after a web process crash: ${retried.join(", ")}\n`);
if (failed.length > 0) {
  process.stdout.write(`# end-to-end files that failed: ${failed.join(", ")}\n`);
  process.exit(1);
}
process.stdout.write(`# all ${files.length} end-to-end files passed\n`);
