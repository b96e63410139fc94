// Benchmark, not a test: one upload of a 512 MiB file through tolmira-dispatch to the loopback fake
// project service, against `sha256sum` plus `curl --data-binary` of the same file in the same run.
// Prints wall time and peak memory of both and their ratios; the goals are a time within 1.5x of
// the baseline and a peak under 64 MiB plus one part.
//
//   node tests/integration/bench/upload.mjs [--mib 512] [--part-mib 8]
// Runs itself inside a private D-Bus session with a fresh keyring, like tests/integration/run.sh.

import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { randomFillSync } from 'node:crypto';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { option, runInTestSession } from './session.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
runInTestSession(import.meta.url);

const { startProjectService } = await import(path.join(here, '../../fakes/project_service.mjs'));
const { clearStoredSessions, dispatchPath, startDispatch } = await import(path.join(here, '../dispatch.mjs'));

const mib = 1024 * 1024;
const sizeMib = option('--mib', 512);
const partMib = option('--part-mib', 8);
const dir = mkdtempSync(path.join(tmpdir(), 'tolmira-bench-upload-'));
const file = path.join(dir, 'bench.mp4');

// Real bytes, not a sparse file: both sides must read what they send. An MP4 header makes the
// detector's answer the one a real video gets.
const fd = openSync(file, 'w');
const block = Buffer.alloc(8 * mib);
for (let written = 0; written < sizeMib * mib; written += block.length) {
  randomFillSync(block);
  if (written === 0) Buffer.from('000000186674797069736f6d0000020069736f6d69736f32', 'hex').copy(block);
  writeSync(fd, block);
}
closeSync(fd);
execFileSync('cat', [file], { stdio: ['ignore', 'ignore', 'inherit'] }); // into the page cache for both

// The peak resident memory of a child command, in KiB, with its wall time. Asynchronous: the fake
// service answers from this process's event loop.
function measured(command, args) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn('/usr/bin/time', ['-f', '%M', command, ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('exit', (status) => {
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      if (status !== 0) reject(new Error(`${command} failed: ${stderr}`));
      else resolve({ seconds, peakKib: Number(stderr.trim().split('\n').at(-1)) });
    });
  });
}

const service = await startProjectService({ lifetimeMs: 600_000, discardBodies: true, partSizeBytes: partMib * mib, maxRequests: 100_000 });
try {
  // Baseline: the checksum and one plain upload of the same bytes.
  const hash = await measured('sha256sum', [file]);
  const curl = await measured('curl', ['-sS', '-o', '/dev/null', '-X', 'PUT', '-H', 'Expect:', '--data-binary', `@${file}`,
    `${service.origin}/v1/student/bench-sink`]);

  clearStoredSessions();
  const dispatch = startDispatch({ TOLMIRA_PROJECT_API_ORIGIN: service.origin });
  const joined = await dispatch.call('tolmira_join_project', { key: 'ABCD-EFGH-JKLM-NPQR', operatingSystem: 'macos', appVersion: '1', termsVersion: '1' });
  if (!joined.ok) throw new Error(JSON.stringify(joined));
  const pid = Number(readFileSync(`/proc/self/task/${process.pid}/children`, 'utf8').trim().split(/\s+/).find((p) =>
    readFileSync(`/proc/${p}/cmdline`, 'utf8').startsWith(dispatchPath)));
  const peakOf = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  const idleKib = peakOf();
  const started = process.hrtime.bigint();
  const answer = await dispatch.call('tolmira_upload_project_media', { projectId: 'project-alpha', mediaId: 'bench', filePath: file }, 600_000);
  const ours = { seconds: Number(process.hrtime.bigint() - started) / 1e9, peakKib: peakOf() };
  await dispatch.close();
  if (!answer.ok) throw new Error(JSON.stringify(answer));
  const parts = service.requests.filter((r) => r.method === 'PUT' && r.path.includes('/parts/')).length;

  const baseline = { seconds: hash.seconds + curl.seconds, peakKib: Math.max(hash.peakKib, curl.peakKib) };
  const toMib = (kib) => (kib / 1024).toFixed(1);
  const goalMib = 64 + partMib;
  console.log(`upload of ${sizeMib} MiB in ${parts} parts of ${partMib} MiB`);
  console.log(`  tolmira-dispatch     ${ours.seconds.toFixed(2)} s   peak ${toMib(ours.peakKib)} MiB (idle ${toMib(idleKib)} MiB)`);
  console.log(`  sha256sum            ${hash.seconds.toFixed(2)} s   peak ${toMib(hash.peakKib)} MiB`);
  console.log(`  curl --data-binary   ${curl.seconds.toFixed(2)} s   peak ${toMib(curl.peakKib)} MiB`);
  console.log(`  time ratio   ${(ours.seconds / baseline.seconds).toFixed(2)}x of sha256sum + curl (goal <= 1.5x)`);
  console.log(`  memory ratio ${(ours.peakKib / baseline.peakKib).toFixed(2)}x of the larger baseline peak; ` +
    `${toMib(ours.peakKib)} MiB against the goal of ${goalMib} MiB`);
} finally {
  await service.close();
  clearStoredSessions();
  rmSync(dir, { recursive: true, force: true });
}
