// Byte bodies through the page bridge, in the real window: the project relay sends a body of
// `size` bytes to the fake project service (answer empty), then asks for one (request empty), and
// prints for each direction the median time of the call as the page sees it, the same for an
// empty exchange (what the relay and the loopback HTTP cost without a body), and the peak memory
// each process gained during the call, as megabytes and as a multiple of the body (goals: under
// 0.2 s and under 4x the body). The page's body is a plain array of numbers, as the wrappers make
// it; building that array is the caller's and is not timed. The answer is taken both ways the page
// may ask for it: as an array of numbers, and as the Uint8Array it arrives as.
// Needs a display and the test session's keyring:
//   scripts/with-test-session.sh xvfb-run -a -s "-screen 0 1280x900x24" node tests/e2e/bench/bridge_bytes.mjs [MiB] [runs]

import os from "node:os";
import { invoke, programPid, startApp, waitForPage } from "../harness.mjs";
import { startProjectService } from "../../fakes/project_service.mjs";
import { joinOnly } from "../studio-support.mjs";
import { memoryOf, resetPeak, webProcessesOf } from "./process_memory.mjs";

const mebibytes = Number(process.argv[2] ?? 8);
const runs = Number(process.argv[3] ?? 5);
const size = Math.round(mebibytes * 1024 * 1024);
const KEY = "BNCH-2026-BYTE-LIST";
const PROJECT_ID = "project-bench";

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (bytes) => (bytes / (1024 * 1024)).toFixed(1);

const service = await startProjectService({
  keys: { [KEY]: PROJECT_ID },
  acceptAnyKey: false,
  lifetimeMs: 600_000,
  discardBodies: false,
});
const app = await startApp({ env: { TOLMIRA_PROJECT_API_ORIGIN: service.origin } });
const { driver } = app;
try {
  await waitForPage(driver);
  await joinOnly(driver, KEY);
  const program = programPid(app);
  const pages = webProcessesOf(program);

  // One call from the page: `sent` bytes up, `answered` bytes back; the page's time in ms.
  // `typed`: the answer's body is asked for as a Uint8Array (the orchestrator wrapper's way).
  const call = async (sent, answered, typed = false) => {
    service.script({ method: "POST", path: "/v1/student/bench", status: 200, body: Buffer.alloc(answered, 0xa5) });
    await driver.executeScript(
      `const n = arguments[0];
       // As the wrappers' byteNumbers makes it.
       const body = new Array(n).fill(0);
       for (let i = 0; i < n; i++) body[i] = (i * 2654435761 >>> 13) & 255;
       window.__benchBody = body;`,
      sent,
    );
    const before = [program, ...pages].map((pid) => {
      resetPeak(pid);
      return memoryOf(pid, "VmRSS");
    });
    const result = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const start = performance.now();
       window.__TOLMIRA__.invoke("tolmira_project_api_request", {
         request: { projectId: arguments[0], path: "/v1/student/bench", method: "POST", headers: [], body: window.__benchBody },
       }, { typedBytes: arguments[1] }).then((response) => {
         const ms = performance.now() - start;
         window.__benchBody = null;
         done({ ms, length: response.body.length });
       }, (error) => done({ error: String(error) }));`,
      PROJECT_ID,
      typed,
    );
    if (result.error) throw new Error(result.error);
    if (result.length !== answered) throw new Error(`answer of ${result.length} bytes, not ${answered}`);
    const peaks = [program, ...pages].map((pid, i) => memoryOf(pid, "VmHWM") - before[i]);
    return { ms: result.ms, program: peaks[0], page: Math.max(0, ...peaks.slice(1)) };
  };

  const measure = async (name, sent, answered, typed = false) => {
    await call(sent, answered, typed); // warm
    const samples = [];
    for (let i = 0; i < runs; i++) samples.push(await call(sent, answered, typed));
    const ms = median(samples.map((s) => s.ms));
    const program = Math.max(...samples.map((s) => s.program));
    const page = Math.max(...samples.map((s) => s.page));
    const body = Math.max(sent, answered);
    const times = samples.map((s) => s.ms.toFixed(0)).join(", ");
    console.log(
      `${name.padEnd(22)} median ${ms.toFixed(1).padStart(7)} ms  (${times})` +
        (body > 0
          ? `  peak gain: program ${mb(program)} MB (${(program / body).toFixed(2)}x), page ${mb(page)} MB (${(page / body).toFixed(2)}x)`
          : ""),
    );
    return ms;
  };

  console.log(`bridge byte bodies: ${mebibytes} MiB, ${runs} runs each; load average ${os.loadavg()[0].toFixed(1)}`);
  // A yardstick for how busy the machine is: one pass over a body-sized array of numbers in the
  // page, as every caller makes or reads one (the bridge itself makes one per answer's body).
  const pass = await driver.executeScript(
    `const n = arguments[0];
     const start = performance.now();
     const list = new Array(n).fill(0);
     for (let i = 0; i < n; i++) list[i] = i & 255;
     return performance.now() - start;`,
    size,
  );
  console.log(`yardstick: one pass over ${mebibytes} MiB of numbers in the page ${pass.toFixed(1)} ms`);
  const floor = await measure("empty exchange", 0, 0);
  const up = await measure("page -> program", size, 0);
  const down = await measure("program -> page", 0, size);
  const downBytes = await measure("program -> page bytes", 0, size, true);
  console.log(
    `over the empty exchange: up ${(up - floor).toFixed(1)} ms, down ${(down - floor).toFixed(1)} ms, ` +
      `down as bytes ${(downBytes - floor).toFixed(1)} ms (goal under 200 ms each)`,
  );
} finally {
  await invoke(driver, "tolmira_leave_project", { projectId: PROJECT_ID }).catch(() => {});
  await app.stop();
  await service.close();
}
