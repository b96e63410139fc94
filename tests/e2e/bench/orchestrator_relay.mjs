// The orchestrator relay through the real program: the page asks `central_api_request` for an
// answer of `size` MiB from the loopback TLS fake, and curl fetches the same answer from the same
// fake (trusting the fake's CA). Runs alternate between the two so that the machine's drift falls
// on both alike. Prints each median, the ratio of the page's time to curl's (goal 1.5x), and the
// program's peak memory gain during a call (VmHWM minus its resident size before) against the
// body (goal at most 3x). The first answer is checked byte for byte against what the fake sent.
// The page asks for the body as a Uint8Array, as the interface's orchestrator wrapper does. Where the
// page's time goes is printed too, from the page's resource timing of the body's fetch: the relay
// and the bridge until the page fetches the held body, that fetch, and the rest until the answer.
//
// The web view's own floor runs beside them: startup-floor --fetch, a bare WebKitGTK page that
// fetches the same body from the same fake and takes it whole, as its array buffer and read from
// its stream into one array (a process of its own each run, timed on the page's clock after a
// first fetch has warmed its connection). The faster of the two, against curl, is what any page
// of this web view pays for such a body; the page via the relay is also printed against it.
// Needs a display and the test session's keyring:
//   scripts/with-test-session.sh xvfb-run -a -s "-screen 0 1280x900x24" node tests/e2e/bench/orchestrator_relay.mjs [MiB] [runs]

import { execFile, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import os from "node:os";
import path from "node:path";
import { invoke, programPid, repoRoot, startApp, waitForPage } from "../harness.mjs";
import { startOrchestrator } from "../../fakes/orchestrator.mjs";
import { memoryOf, resetPeak } from "./process_memory.mjs";

const mebibytes = Number(process.argv[2] ?? 64);
const runs = Number(process.argv[3] ?? 5);
const size = Math.round(mebibytes * 1024 * 1024);
const SERVICE = "Velmora Orchestrator Service Token";
const TOKEN = "bench-token-1";
const PATH = "/v1/bench/answer";
// The floor's copy of the answer: no token (the bare page has none) and open to its origin.
const FLOOR_PATH = "/v1/bench/floor";
const floorBinary = path.join(process.env.TOLMIRA_BUILD_DIR ?? path.join(repoRoot, "build"), "startup-floor");
const clearToken = () =>
  spawnSync("secret-tool", ["clear", "service", SERVICE, "account", process.env.USER ?? process.env.LOGNAME ?? "velmora"]);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (bytes) => (bytes / (1024 * 1024)).toFixed(1);

const body = Buffer.alloc(size);
for (let i = 0; i < size; i++) body[i] = ((i * 2654435761) >>> 13) & 255;
const digest = createHash("sha256").update(body).digest("hex");

clearToken();
const fake = await startOrchestrator({ tokens: [TOKEN], lifetimeMs: 900_000 });
fake.answer("GET", PATH, { status: 200, headers: [["content-type", "application/octet-stream"]], body });
fake.answer("GET", FLOOR_PATH, {
  status: 200,
  headers: [["content-type", "application/octet-stream"], ["access-control-allow-origin", "*"]],
  body,
});
// The fake's server certificate lies beside its CA.
const fakeCertificate = path.join(path.dirname(fake.caFile), "cert.pem");
const app = await startApp({ env: { TOLMIRA_CENTRAL_API_ORIGIN: fake.origin, TOLMIRA_CENTRAL_API_CA_FILE: fake.caFile } });
const { driver } = app;
try {
  await waitForPage(driver);
  await driver.manage().setTimeouts({ script: 600_000 });
  const connected = await invoke(driver, "central_api_connect", { token: TOKEN });
  if (!connected.ok) throw new Error(`connect: ${JSON.stringify(connected)}`);
  const program = programPid(app);

  // One call from the page; the answer's body is left in the page for the check.
  const page = async () => {
    const before = memoryOf(program, "VmRSS");
    resetPeak(program);
    const result = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const start = performance.now();
       window.__TOLMIRA__.invoke("central_api_request", {
         request: { path: arguments[0], method: "GET", headers: [], body: null },
       }, { typedBytes: true }).then((response) => {
         const end = performance.now();
         window.__benchAnswer = response.body;
         const fetched = performance.getEntriesByType("resource")
           .filter((entry) => entry.startTime >= start && (entry.name.includes("/bytes/") || entry.name.includes("/.bridge-bytes/"))).at(-1);
         const stages = fetched ? [fetched.startTime - start, fetched.duration, end - fetched.responseEnd] : null;
         performance.clearResourceTimings();
         done({ ms: end - start, stages, status: response.status, length: response.body.length });
       }, (error) => done({ error: String(error) }));`,
      PATH,
    );
    if (result.error) throw new Error(result.error);
    if (result.status !== 200 || result.length !== size) throw new Error(`answer ${result.status} of ${result.length} bytes`);
    return { ms: result.ms, stages: result.stages, gain: memoryOf(program, "VmHWM") - before };
  };
  // Not spawnSync: the fake answers from this process's event loop.
  const curl = () =>
    new Promise((resolve, reject) => {
      const start = process.hrtime.bigint();
      execFile("curl", ["-sS", "--cacert", fake.caFile, "-H", `authorization: Bearer ${TOKEN}`, "-o", "/dev/null",
        "-w", "%{size_download}", `${fake.origin}${PATH}`], (error, stdout, stderr) => {
        const ms = Number(process.hrtime.bigint() - start) / 1e6;
        if (error || Number(stdout) !== size) reject(new Error(`curl: ${stderr || stdout || error}`));
        else resolve(ms);
      });
    });
  // The bare web view's fetch of the same body, in a process of its own.
  const floor = () =>
    new Promise((resolve, reject) => {
      execFile(floorBinary, ["--fetch", `${fake.origin}${FLOOR_PATH}`, "--certificate", fakeCertificate],
        { timeout: 120_000, maxBuffer: 1 << 20 }, (error, stdout, stderr) => {
          const line = /^fetched (.*)$/m.exec(stdout);
          const result = line ? JSON.parse(line[1]) : { error: stderr || String(error) };
          if (result.error || result.length !== size) reject(new Error(`startup-floor: ${result.error ?? result.length}`));
          else resolve(result);
        });
    });

  console.log(`orchestrator relay: ${mebibytes} MiB answer, ${runs} runs each; load average ${os.loadavg()[0].toFixed(1)}`);
  await page(); // warm
  const intact = await driver.executeScript(
    `const body = window.__benchAnswer;
     window.__benchAnswer = null;
     for (let i = 0; i < body.length; i++) if (body[i] !== (((i * 2654435761) >>> 13) & 255)) return i;
     return -1;`,
  );
  console.log(intact === -1 ? `answer arrived intact (sha256 ${digest.slice(0, 16)}…)` : `answer differs at byte ${intact}`);
  await curl(); // warm
  const pages = [];
  const curls = [];
  const floors = [];
  for (let i = 0; i < runs; i++) {
    curls.push(await curl());
    pages.push(await page());
    await driver.executeScript("window.__benchAnswer = null;");
    floors.push(await floor());
  }
  const pageMs = median(pages.map((p) => p.ms));
  const curlMs = median(curls);
  const wholeMs = median(floors.map((f) => f.whole));
  const readMs = median(floors.map((f) => f.read));
  const floorMs = Math.min(wholeMs, readMs);
  const gain = Math.max(...pages.map((p) => p.gain));
  const list = (values) => values.map((m) => m.toFixed(0)).join(", ");
  console.log(`curl            median ${curlMs.toFixed(1).padStart(7)} ms  (${list(curls)})`);
  console.log(`page via relay  median ${pageMs.toFixed(1).padStart(7)} ms  (${list(pages.map((p) => p.ms))})`);
  if (pages.every((p) => p.stages)) {
    const stage = (i) => median(pages.map((p) => p.stages[i])).toFixed(0);
    console.log(`  of which: relay and bridge until the body's fetch ${stage(0)} ms, the fetch ${stage(1)} ms, ` +
      `after it ${stage(2)} ms (medians)`);
  }
  console.log(`bare web view   median ${wholeMs.toFixed(1).padStart(7)} ms as its array buffer  (${list(floors.map((f) => f.whole))})`);
  console.log(`                median ${readMs.toFixed(1).padStart(7)} ms read from its stream  (${list(floors.map((f) => f.read))})`);
  console.log(`ratio to curl: ${(pageMs / curlMs).toFixed(2)}x (goal 1.5x); the bare web view's (the faster way) ${(floorMs / curlMs).toFixed(2)}x; ` +
    `the page via the relay is ${(pageMs / floorMs).toFixed(2)}x the bare web view`);
  console.log(`program peak gain: ${mb(gain)} MB, ${(gain / size).toFixed(2)}x the body (goal at most 3x)`);
} finally {
  await invoke(driver, "central_api_clear_credential").catch(() => {});
  await app.stop();
  await fake.close();
  clearToken();
}
