// Benchmark, not a test: one 64 MiB answer body through `central_api_request` against `curl`
// fetching the same URL from the loopback TLS fake orchestrator with the same token and CA, in the
// same run. The relay is measured twice: through the command table in one process
// (build/central_api_benchmark, as the shell runs it) and through tolmira-dispatch, whose answer
// line is a further copy of the result. Prints wall time and peak memory and the ratios; the goals
// are a time within 1.5x of curl's and a peak under 4x the body size.
//
//   node tests/integration/bench/central_download.mjs [--mib 64]
// Runs itself inside a private D-Bus session with a fresh keyring, like tests/integration/run.sh.

import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { option, runInTestSession } from './session.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
runInTestSession(import.meta.url);

const { startOrchestrator } = await import(path.join(here, '../../fakes/orchestrator.mjs'));
const { dispatchPath } = await import(path.join(here, '../dispatch.mjs'));

const mib = 1024 * 1024;
const sizeMib = option('--mib', 64);
const TOKEN = 'bench-token';
const SERVICE = 'Velmora Orchestrator Service Token';
const account = process.env.USER ?? process.env.LOGNAME ?? 'velmora';
const media = randomBytes(sizeMib * mib); // random bytes: the worst case for the JSON byte list

const fake = await startOrchestrator({ tokens: [TOKEN], lifetimeMs: 600_000 });
fake.answer('GET', '/v1/posting-candidates/bench/media', { status: 200, headers: [['content-type', 'video/mp4']], body: media });
spawnSync('secret-tool', ['store', '--label', SERVICE, 'service', SERVICE, 'account', account], { input: TOKEN });

// Wall time and peak resident memory of a child that ends by itself.
function measured(command, args, env = process.env) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn('/usr/bin/time', ['-f', '%M', command, ...args], { stdio: ['ignore', 'ignore', 'pipe'], env });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('exit', (status) => {
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      if (status !== 0) reject(new Error(`${command} failed: ${stderr}`));
      else resolve({ seconds, peakKib: Number(stderr.trim().split('\n').at(-1)) });
    });
  });
}

// One relay call through the driver: the time until its whole answer line has arrived, and the
// driver's peak memory (VmHWM) right after it.
function relayed() {
  return new Promise((resolve, reject) => {
    const child = spawn(dispatchPath, [], {
      env: { ...process.env, TOLMIRA_CENTRAL_API_ORIGIN: fake.origin, TOLMIRA_CENTRAL_API_CA_FILE: fake.caFile },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    let bytes = 0;
    let head = '';
    let started;
    child.stdout.on('data', (chunk) => {
      if (head.length < 64) head += chunk.subarray(0, 64).toString();
      bytes += chunk.length;
      if (chunk[chunk.length - 1] === 0x0a) {
        const seconds = Number(process.hrtime.bigint() - started) / 1e9;
        const peakKib = Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]);
        child.stdin.end();
        resolve({ seconds, peakKib, bytes, head });
      }
    });
    child.on('error', reject);
    started = process.hrtime.bigint();
    const request = { path: '/v1/posting-candidates/bench/media', method: 'GET', headers: [], body: null };
    child.stdin.write(JSON.stringify({ cmd: 'central_api_request', args: { request } }) + '\n');
  });
}

try {
  const url = `${fake.origin}/v1/posting-candidates/bench/media`;
  const curl = await measured('curl', ['-sS', '-o', '/dev/null', '--cacert', fake.caFile, '-H', `Authorization: Bearer ${TOKEN}`,
    '-H', 'Accept-Encoding: identity', url]);
  const table = await measured(path.join(path.dirname(dispatchPath), 'central_api_benchmark'),
    ['/v1/posting-candidates/bench/media'],
    { ...process.env, TOLMIRA_CENTRAL_API_ORIGIN: fake.origin, TOLMIRA_CENTRAL_API_CA_FILE: fake.caFile });
  const ours = await relayed();
  if (!ours.head.startsWith('{"ok":true,"value":{"status":200')) throw new Error(`unexpected answer: ${ours.head}`);
  const toMib = (kib) => (kib / 1024).toFixed(1);
  console.log(`download of ${sizeMib} MiB of random bytes (answer line ${(ours.bytes / mib).toFixed(1)} MiB of JSON)`);
  console.log(`  command table, one process            ${table.seconds.toFixed(2)} s   peak ${toMib(table.peakKib)} MiB`);
  console.log(`  tolmira-dispatch central_api_request  ${ours.seconds.toFixed(2)} s   peak ${toMib(ours.peakKib)} MiB`);
  console.log(`  curl                                  ${curl.seconds.toFixed(2)} s   peak ${toMib(curl.peakKib)} MiB`);
  console.log(`  time ratio   ${(table.seconds / curl.seconds).toFixed(2)}x of curl in one process, ` +
    `${(ours.seconds / curl.seconds).toFixed(2)}x through the driver (goal <= 1.5x)`);
  console.log(`  memory       ${(table.peakKib / 1024 / sizeMib).toFixed(2)}x the body size in one process, ` +
    `${(ours.peakKib / 1024 / sizeMib).toFixed(2)}x through the driver (goal < 4x)`);
} finally {
  spawnSync('secret-tool', ['clear', 'service', SERVICE, 'account', account]);
  await fake.close();
}
