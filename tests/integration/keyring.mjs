// A session bus and a gnome-keyring of a test file's own: node runs test files side by side, and
// the keyring of tests/integration/run.sh is shared by all of them. Never the user's keyring.
//
//   const keyring = await startPrivateKeyring(dir);   // unlocked, with a default collection
//   startDispatch(keyring.env); keyring.lock(); await keyring.close();

import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';

import { exited } from './dispatch.mjs';

// The first line a child prints (within `timeoutMs`).
export function firstLine(stream, timeoutMs = 10_000) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('no line within the time allowed')), timeoutMs);
    stream.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.split('\n')[0]);
      }
    });
    stream.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
  });
}

// A private session bus: { address, close() }. Services it starts (the keyring's password
// prompter among them) get no display, so a prompt fails at once instead of waiting on a window.
export async function startPrivateBus() {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await firstLine(bus.stdout);
  return {
    address,
    close: () => stopChild(bus),
  };
}

export function stopChild(child) {
  const gone = exited(child);
  child.kill();
  return gone;
}

function gdbus(env, ...args) {
  const result = spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', ...args], {
    env,
    encoding: 'utf8',
    timeout: 10_000,
  });
  if (result.status !== 0) throw new Error(`gdbus ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

// `unlocked: false` starts the daemon without a password: it then has no login keyring, so no
// default collection to store in.
export async function startPrivateKeyring(dir, { unlocked = true } = {}) {
  const home = path.join(dir, 'keyring-data');
  const runtime = path.join(dir, 'keyring-run');
  mkdirSync(home, { recursive: true });
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const bus = await startPrivateBus();
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_DATA_HOME: home, XDG_RUNTIME_DIR: runtime };
  const args = ['--foreground', '--components=secrets'];
  if (unlocked) args.push('--unlock');
  const daemon = spawn('gnome-keyring-daemon', args, { env, stdio: ['pipe', 'ignore', 'ignore'] });
  // A non-empty password: with an empty one no login collection is created.
  daemon.stdin.end(unlocked ? 'tolmira-test-keyring' : '');
  const keyring = {
    env,
    // Locks the default collection, as the desktop does after a time or on the screen lock.
    lock() {
      const alias = /objectpath '([^']+)'/.exec(gdbus(env, '--object-path', '/org/freedesktop/secrets',
        '--method', 'org.freedesktop.Secret.Service.ReadAlias', 'default'))?.[1];
      if (!alias || alias === '/') throw new Error('the private keyring has no default collection');
      gdbus(env, '--object-path', '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.Lock', `['${alias}']`);
    },
    async close() {
      await stopChild(daemon);
      await bus.close();
    },
  };
  // It announces nothing: ready once it answers on the bus (and, unlocked, once an item can be stored).
  const probe = ['service', 'tolmira-keyring-probe', 'account', 'probe'];
  for (let attempt = 0; attempt < 50; attempt += 1) {
    await new Promise((r) => setTimeout(r, 100));
    if (!unlocked) {
      const ping = spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path',
        '/org/freedesktop/secrets', '--method', 'org.freedesktop.DBus.Peer.Ping'], { env, timeout: 2000 });
      if (ping.status === 0) return keyring;
      continue;
    }
    const stored = spawnSync('secret-tool', ['store', '--label', 'probe', ...probe], { input: 'x', env, timeout: 2000 });
    if (stored.status === 0) {
      spawnSync('secret-tool', ['clear', ...probe], { env, timeout: 2000 });
      return keyring;
    }
  }
  await keyring.close();
  throw new Error('the private keyring did not start');
}
