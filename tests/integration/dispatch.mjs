// Drives the command-line driver build/tolmira-dispatch as a conversation: one call a line in,
// one answer a line out. Every call is bounded in time, and the driver is ended with its input.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const dispatchPath = process.env.TOLMIRA_DISPATCH ?? path.join(repo, 'build', 'tolmira-dispatch');

export const SESSIONS_SERVICE = 'TOLMIRA Studio Project Sessions';
export const SESSIONS_ACCOUNT = 'tolmira-project-sessions';

// The keyring tests need the private Secret Service session of tests/integration/run.sh (or of
// the CI wrapper); outside it they are skipped rather than touch a developer's own keyring.
export const inTestSession = process.env.TOLMIRA_TEST_SESSION !== undefined && existsSync(dispatchPath);

// A variable set to undefined in `env` is left out of the driver's environment; `cwd` is its
// working directory (the test runner's by default); `wrapper`, a command and its arguments that
// start the driver in their place (`['setpriv', '--reuid=65534', ...]`, another user's driver).
export function startDispatch(env = {}, { cwd, wrapper = [] } = {}) {
  const [program, ...programArgs] = [...wrapper, dispatchPath];
  const child = spawn(program, programArgs, {
    cwd,
    env: { ...process.env, NO_PROXY: '127.0.0.1,localhost,::1', no_proxy: '127.0.0.1,localhost,::1', ...env },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.resolve(line));
  child.on('exit', () => {
    for (const w of waiting.splice(0)) w.reject(new Error('tolmira-dispatch exited'));
  });
  return {
    call(cmd, args = {}, timeoutMs = 30_000) {
      return this.callLine(JSON.stringify({ cmd, args }), timeoutMs, cmd);
    },
    // A call line written by hand, for values JSON.stringify cannot produce (1.0, a repeated key).
    callLine(line, timeoutMs = 30_000, cmd = 'the call') {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no answer to ${cmd} within ${timeoutMs} ms`)), timeoutMs);
        waiting.push({
          resolve: (line) => {
            clearTimeout(timer);
            resolve(JSON.parse(line));
          },
          reject: (error) => {
            clearTimeout(timer);
            reject(error);
          },
        });
        child.stdin.write(line + '\n');
      });
    },
    // Ends the driver at once (SIGKILL: no clean-up of its own runs); resolves when it is gone.
    kill(signal = 'SIGKILL') {
      const gone = exited(child);
      child.kill(signal);
      return gone;
    },
    pid: child.pid,
    close() {
      child.stdin.end();
      return exited(child);
    },
  };
}

// Resolves once `child` has exited, sending SIGKILL when it takes longer than `graceMs`.
export function exited(child, graceMs = 5_000) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
    child.on('exit', () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

// The stored session list as the keyring holds it (null when there is no item).
export function storedSessionsText() {
  const result = spawnSync('secret-tool', ['lookup', 'service', SESSIONS_SERVICE, 'account', SESSIONS_ACCOUNT], {
    encoding: 'utf8',
  });
  return result.status === 0 && result.stdout !== '' ? result.stdout : null;
}

export function writeStoredSessions(text) {
  const result = spawnSync(
    'secret-tool',
    ['store', '--label', SESSIONS_SERVICE, 'service', SESSIONS_SERVICE, 'account', SESSIONS_ACCOUNT],
    { input: text, encoding: 'utf8' },
  );
  if (result.status !== 0) throw new Error(`secret-tool store failed: ${result.stderr}`);
}

export function clearStoredSessions() {
  spawnSync('secret-tool', ['clear', 'service', SESSIONS_SERVICE, 'account', SESSIONS_ACCOUNT]);
}

export function bytes(text) {
  return [...Buffer.from(text, 'utf8')];
}

export function text(byteList) {
  return Buffer.from(byteList).toString('utf8');
}

// A temporary base directory and a driver whose root locks live in it, so that no file's tests
// share a lock with another run; `close` ends the driver and removes the directory.
export function startDispatchInBase(prefix) {
  const base = realpathSync(mkdtempSync(path.join(tmpdir(), prefix)));
  const locks = path.join(base, 'locks');
  mkdirSync(locks);
  const driver = startDispatch({ TMPDIR: locks });
  return {
    base,
    driver,
    async close() {
      await driver.close();
      rmSync(base, { recursive: true, force: true });
    },
  };
}
