// Benchmark, not a test: the peak memory of tolmira-dispatch while `tolmira_project_api_request`
// is answered with answers longer than the relay keeps, from the loopback fake project service:
// a head that declares more than the bound and sends nothing, the same length declared and sent,
// and a chunked body of that length without a declared one. Each runs in a driver of its own and is
// printed beside the driver's peak before the call and the bound the relay keeps; the goal is a
// peak under the idle peak plus 5x the bound (the body kept, and its JSON list of numbers).
//
//   node tests/integration/bench/project_relay_bound.mjs [--mib 320]
// Runs itself inside a private D-Bus session with a fresh keyring, like tests/integration/run.sh.

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { option, runInTestSession } from './session.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
runInTestSession(import.meta.url);

const { startProjectService } = await import(path.join(here, '../../fakes/project_service.mjs'));
const { clearStoredSessions, dispatchPath } = await import(path.join(here, '../dispatch.mjs'));

const mib = 1024 * 1024;
const bound = 256 * mib;
const sizeMib = option('--mib', 320);
const size = sizeMib * mib;

const service = await startProjectService({ lifetimeMs: 900_000, maxRequests: 100_000 });
const cases = [
  ['declared, head alone', { declare: size }],
  ['declared and sent', { declare: size, stream: size }],
  ['chunked, undeclared', { stream: size }],
];
// The driver, one call at a time; an answer line is counted, not kept (a whole answer of this size
// is longer than a JavaScript string can be), with its first bytes for the outcome.
function startDriver() {
  const child = spawn(dispatchPath, [], { env: { ...process.env, TOLMIRA_PROJECT_API_ORIGIN: service.origin }, stdio: ['pipe', 'pipe', 'inherit'] });
  let current = null;
  child.stdout.on('data', (chunk) => {
    if (current === null) return;
    if (current.head.length < 200) current.head += chunk.subarray(0, 200).toString();
    current.bytes += chunk.length;
    if (chunk[chunk.length - 1] === 0x0a) {
      const done = current;
      current = null;
      done.resolve({ head: done.head.trim().slice(0, 200), bytes: done.bytes });
    }
  });
  return {
    pid: child.pid,
    call(line) {
      return new Promise((resolve) => {
        current = { head: '', bytes: 0, resolve };
        child.stdin.write(JSON.stringify(line) + '\n');
      });
    },
    close() {
      child.stdin.end();
      return new Promise((resolve) => child.once('exit', resolve));
    },
  };
}
const peakOf = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const toMib = (kib) => (kib / 1024).toFixed(1);
try {
  console.log(`answers of ${sizeMib} MiB through tolmira_project_api_request (the bound: ${bound / mib} MiB)`);
  for (const [name, answer] of cases) {
    clearStoredSessions();
    const driver = startDriver();
    try {
      const joined = await driver.call({ cmd: 'tolmira_join_project', args: { key: 'ABCD-EFGH-JKLM-NPQR', operatingSystem: 'macos', appVersion: '1', termsVersion: '1' } });
      if (!joined.head.startsWith('{"ok":true')) throw new Error(joined.head);
      const idleKib = peakOf(driver.pid);
      const scripted = { path: '/v1/student/bench-long', ...answer };
      service.script(scripted);
      const started = process.hrtime.bigint();
      const relayed = await driver.call({ cmd: 'tolmira_project_api_request',
        args: { request: { projectId: 'project-alpha', method: 'GET', path: '/v1/student/bench-long' } } });
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      const peakKib = peakOf(driver.pid);
      const outcome = relayed.head.startsWith('{"ok":true') ? `answered whole (a line of ${(relayed.bytes / mib).toFixed(0)} MiB)` : relayed.head;
      console.log(`  ${name.padEnd(20)} peak ${toMib(peakKib).padStart(7)} MiB  idle ${toMib(idleKib)} MiB  ` +
        `(${((peakKib - idleKib) * 1024 / bound).toFixed(2)}x the bound above idle, goal < 5x)  ` +
        `${seconds.toFixed(2)} s, ${(scripted.sent / mib).toFixed(0)} MiB sent: ${outcome}`);
    } finally {
      await driver.close();
    }
  }
} finally {
  clearStoredSessions();
  await service.close();
}
