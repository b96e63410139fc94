// Start-up failure of the shipped program: without any display the shell cannot start, and the
// program says so on standard error and ends with status 101.
//
// Environment: TOLMIRA_BINARY (default build/tolmira-studio).

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { test } from "node:test";
import { repoRoot } from "./harness.mjs";

const shipped = process.env.TOLMIRA_BINARY ?? path.join(repoRoot, "build", "tolmira-studio");

function runWithoutDisplay(timeoutMs) {
  const env = { ...process.env };
  for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"]) delete env[name];
  return new Promise((resolve, reject) => {
    const child = spawn(shipped, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (chunk) => (stdout += chunk));
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${shipped} still ran after ${timeoutMs} ms without a display`));
    }, timeoutMs);
    child.once("error", (error) => (clearTimeout(timer), reject(error)));
    child.once("close", (code, signal) => (clearTimeout(timer), resolve({ code, signal, stdout, stderr })));
  });
}

test("with no display the program exits 101 with the shell's start-up error", async () => {
  const { code, signal, stdout, stderr } = await runWithoutDisplay(20000);
  assert.equal(signal, null);
  assert.equal(code, 101, stderr);
  // The error is the shell's own text, on one line, and nothing else is printed.
  assert.equal(stderr, "error while running the Velmora asset manager: failed to initialize GTK (no display?)\n");
  assert.equal(stdout, "");
});
