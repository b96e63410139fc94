// What the benchmarks share: their numeric options, and a private D-Bus session with an unlocked
// throw-away keyring, so a benchmark never touches the user's own keyring.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
};

// Outside a test session, runs the benchmark at `scriptUrl` again inside one and ends with its
// status; inside one, returns.
export function runInTestSession(scriptUrl) {
  if (process.env.TOLMIRA_TEST_SESSION !== undefined) return;
  const data = mkdtempSync(path.join(tmpdir(), 'tolmira-bench-keyring-'));
  const runtime = mkdtempSync(path.join(tmpdir(), 'tolmira-bench-run-'));
  const script = `printf tolmira-bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec node "$0" "$@"`;
  const result = spawnSync('dbus-run-session', ['--', 'bash', '-c', script, fileURLToPath(scriptUrl), ...process.argv.slice(2)], {
    stdio: 'inherit',
    env: { ...process.env, TOLMIRA_TEST_SESSION: '1', XDG_DATA_HOME: data, XDG_RUNTIME_DIR: runtime, NO_PROXY: '127.0.0.1', no_proxy: '127.0.0.1' },
  });
  rmSync(data, { recursive: true, force: true });
  rmSync(runtime, { recursive: true, force: true });
  process.exit(result.status ?? 1);
}
