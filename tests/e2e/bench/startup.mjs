// Start-up benchmark: time from process start to the page's first rendered frame, for the
// program (its automation build with TOLMIRA_STARTUP_PROBE, which prints "first-render") and for
// startup-floor, a bare WebKitGTK window on a one-line custom-scheme page. Prints the medians and
// their ratio (goal: within 1.3x of the floor). Needs a display: run under
//   xvfb-run -a -s "-screen 0 1280x900x24" node tests/e2e/bench/startup.mjs [runs]

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { repoRoot } from "../harness.mjs";

const runs = Number(process.argv[2] ?? 7);
const build = process.env.TOLMIRA_BUILD_DIR ?? path.join(repoRoot, "build");
const programs = {
  "tolmira-studio": path.join(build, "tolmira-studio-automation"),
  "startup-floor": path.join(build, "startup-floor"),
};

function once(binary) {
  return new Promise((resolve, reject) => {
    const data = mkdtempSync(path.join(os.tmpdir(), "tolmira-bench-"));
    const env = { ...process.env, TOLMIRA_STARTUP_PROBE: "1", XDG_DATA_HOME: data, XDG_CACHE_HOME: data };
    delete env.WEBKIT_INSPECTOR_SERVER;
    const start = process.hrtime.bigint();
    const child = spawn(binary, [], { env, stdio: ["ignore", "pipe", "ignore"] });
    const timer = setTimeout(() => child.kill("SIGKILL"), 30000);
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("first-render")) {
        const ms = Number(process.hrtime.bigint() - start) / 1e6;
        clearTimeout(timer);
        child.kill();
        rmSync(data, { recursive: true, force: true });
        resolve(ms);
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      if (!out.includes("first-render")) reject(new Error(`${binary} ended (${code}) before its first render`));
    });
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = {};
for (const [name, binary] of Object.entries(programs)) {
  await once(binary); // warm the file cache
  const times = [];
  for (let i = 0; i < runs; i++) times.push(await once(binary));
  results[name] = median(times);
  console.log(`${name.padEnd(16)} median ${results[name].toFixed(1)} ms  (${times.map((t) => t.toFixed(0)).join(", ")})`);
}
const ratio = results["tolmira-studio"] / results["startup-floor"];
console.log(`ratio ${ratio.toFixed(2)}x of the floor (goal <= 1.30x)`);
