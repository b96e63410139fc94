// Several large byte bodies through the page bridge at once, in the real window: the page relays
// `count` bodies of `size` MiB to the fake project service, each in its own
// `tolmira_project_api_request`, all at the same time. Prints the program's resident memory before,
// its peak during the calls (VmHWM), the growth against the bodies' sum, and whether every body
// reached the service byte for byte.
// The page hands the bridge its bodies as Uint8Arrays: an array of numbers that long does not fit
// JavaScriptCore's packed arrays (and would cost the page gigabytes).
// Needs a display and the test session's keyring:
//   scripts/with-test-session.sh xvfb-run -a -s "-screen 0 1280x900x24" node tests/e2e/bench/bridge_bodies.mjs [MiB] [count]

import { createHash } from "node:crypto";
import os from "node:os";
import { invoke, programPid, startApp, waitForPage } from "../harness.mjs";
import { startProjectService } from "../../fakes/project_service.mjs";
import { joinOnly } from "../studio-support.mjs";
import { memoryOf, resetPeak } from "./process_memory.mjs";

const mebibytes = Number(process.argv[2] ?? 300);
const count = Number(process.argv[3] ?? 3);
const size = Math.round(mebibytes * 1024 * 1024);
const KEY = "BNCH-2026-BODY-SUMS";
const PROJECT_ID = "project-bodies";

const mib = (bytes) => `${(bytes / (1024 * 1024)).toFixed(0)} MiB`;

// Body `k`: a pattern that differs per body, so a body that arrives in another's place shows.
const byteAt = (k, i) => ((i * 2654435761) >>> 13 ^ (k * 97)) & 255;
function expectedDigest(k) {
  const hash = createHash("sha256");
  const chunk = Buffer.alloc(1 << 20);
  for (let at = 0; at < size; at += chunk.length) {
    const n = Math.min(chunk.length, size - at);
    for (let i = 0; i < n; i++) chunk[i] = byteAt(k, at + i);
    hash.update(n === chunk.length ? chunk : chunk.subarray(0, n));
  }
  return hash.digest("hex");
}

const service = await startProjectService({
  keys: { [KEY]: PROJECT_ID },
  acceptAnyKey: false,
  lifetimeMs: 900_000,
});
const app = await startApp({ env: { TOLMIRA_PROJECT_API_ORIGIN: service.origin } });
const { driver } = app;
try {
  await waitForPage(driver);
  await joinOnly(driver, KEY);
  await driver.manage().setTimeouts({ script: 600_000 });
  const program = programPid(app);
  for (let k = 0; k < count; k++) {
    service.script({ method: "POST", path: `/v1/student/bodies/${k}`, status: 200, body: "" });
  }

  // The bodies are made in the page before the measured part begins.
  await driver.executeScript(
    `const [size, count] = arguments;
     window.__benchBodies = [];
     for (let k = 0; k < count; k++) {
       const bytes = new Uint8Array(size);
       for (let i = 0; i < size; i++) bytes[i] = ((i * 2654435761) >>> 13 ^ (k * 97)) & 255;
       window.__benchBodies.push(bytes);
     }`,
    size,
    count,
  );
  const before = memoryOf(program, "VmRSS");
  resetPeak(program);
  const result = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [projectId] = arguments;
     const bodies = window.__benchBodies;
     window.__benchBodies = null;
     const start = performance.now();
     Promise.all(bodies.map((body, k) =>
       window.__TOLMIRA__.invoke("tolmira_project_api_request", {
         request: { projectId, path: "/v1/student/bodies/" + k, method: "POST", headers: [], body },
       }).then((value) => ({ ok: true, status: value.status }), (error) => ({ ok: false, error }))))
       .then((answers) => done({ ms: performance.now() - start, answers }), (error) => done({ error: String(error) }));`,
    PROJECT_ID,
  );
  if (result.error) throw new Error(result.error);
  const peak = memoryOf(program, "VmHWM");
  const sum = size * count;
  console.log(`bridge bodies: ${count} x ${mebibytes} MiB at once; load average ${os.loadavg()[0].toFixed(1)}`);
  console.log(`  page's time for the posts and the relays: ${(result.ms / 1000).toFixed(1)} s`);
  console.log(`  program resident before: ${mib(before)}; peak during: ${mib(peak)} (VmHWM)`);
  console.log(
    `  peak growth ${mib(peak - before)} against the bodies' sum ${mib(sum)}: ${((peak - before) / sum).toFixed(2)}x`,
  );
  for (let k = 0; k < count; k++) {
    const answer = result.answers[k];
    const received = service.requests.find((r) => r.path === `/v1/student/bodies/${k}`);
    const intact = answer.ok && received !== undefined && createHash("sha256").update(received.body).digest("hex") === expectedDigest(k);
    console.log(`  body ${k + 1}: ${answer.ok ? `answered ${answer.status}` : `refused ${JSON.stringify(answer.error)}`}, ${intact ? "arrived intact" : "did NOT arrive intact"}`);
  }
} finally {
  await invoke(driver, "tolmira_leave_project", { projectId: PROJECT_ID }).catch(() => {});
  await app.stop();
  await service.close();
}
