// The credential store under attack: a locked keyring, a keyring without a default collection, a
// session bus or a Secret Service that never answers, two programs changing the session list at
// once, and a stored token that cannot be sent. tolmira-dispatch against the fake project service,
// each case with a bus and keyring of its own (never the shared one of run.sh, never the user's).

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { startProjectService } from '../fakes/project_service.mjs';
import { SESSIONS_ACCOUNT, SESSIONS_SERVICE, dispatchPath, inTestSession, startDispatch } from './dispatch.mjs';
import { firstLine, startPrivateBus, startPrivateKeyring, stopChild } from './keyring.mjs';

const silentService = path.join(path.dirname(dispatchPath), 'tests', 'silent-secret-service');
const skip = inTestSession ? false : 'needs tests/integration/run.sh (private keyring) and build/tolmira-dispatch';
const joinArgs = (key = 'ABCD-EFGH-JKLM-NPQR') => ({ key, operatingSystem: 'macos', appVersion: '1.0.0', termsVersion: '1' });
const lockedRead = 'tolmira_secure_storage_read_failed: the keyring is locked and was not unlocked';
const unanswered = 'tolmira_secure_storage_unavailable: the Secret Service did not answer within 10 s';

let dir;
let service;
const cleanups = [];

before(() => {
  dir = mkdtempSync(path.join(tmpdir(), 'tolmira-credentials-'));
});
after(() => rmSync(dir, { recursive: true, force: true }));
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
  await service?.close();
  service = undefined;
});

let caseNumber = 0;
async function keyringFor(options) {
  caseNumber += 1;
  const keyring = await startPrivateKeyring(path.join(dir, `case-${caseNumber}`), options);
  cleanups.push(() => keyring.close());
  return keyring;
}

function dispatchWith(env) {
  const dispatch = startDispatch({ ...env, TOLMIRA_PROJECT_API_ORIGIN: service.origin });
  cleanups.push(() => dispatch.close());
  return dispatch;
}

function storedText(env) {
  const result = spawnSync('secret-tool', ['lookup', 'service', SESSIONS_SERVICE, 'account', SESSIONS_ACCOUNT], {
    env,
    encoding: 'utf8',
    timeout: 10_000,
  });
  return result.status === 0 && result.stdout !== '' ? result.stdout : null;
}

function storeText(env, text) {
  const result = spawnSync(
    'secret-tool',
    ['store', '--label', SESSIONS_SERVICE, 'service', SESSIONS_SERVICE, 'account', SESSIONS_ACCOUNT],
    { input: text, env, encoding: 'utf8', timeout: 10_000 },
  );
  assert.equal(result.status, 0, result.stderr);
}

const session = (projectId, token) => ({ projectId, token, joinedAt: '2024-01-01T00:00:00Z' });

describe('a keyring that cannot be used is never read as an empty one', { skip }, () => {
  test('locked with the list in it: listing, leaving and joining fail, and nothing is sent', async () => {
    service = await startProjectService({ lifetimeMs: 60_000 });
    const keyring = await keyringFor();
    storeText(keyring.env, JSON.stringify({ sessions: [session('project-alpha', 'tok-alpha')] }));
    keyring.lock();
    const dispatch = dispatchWith(keyring.env);

    const listed = await dispatch.call('tolmira_project_sessions');
    assert.equal(listed.ok, false, JSON.stringify(listed));
    assert.equal(listed.error, lockedRead);
    const left = await dispatch.call('tolmira_leave_project', { projectId: 'project-alpha' });
    assert.equal(left.ok, false, JSON.stringify(left));
    assert.equal(left.error, lockedRead);
    const joined = await dispatch.call('tolmira_join_project', joinArgs());
    assert.equal(joined.ok, false, JSON.stringify(joined));
    assert.equal(joined.error, lockedRead);
    assert.equal(service.requests.length, 0, 'no enrollment spent, no session ended');
    assert.ok(!JSON.stringify([listed, left, joined]).includes('tok-alpha'));
  });

  test('locked and empty: the empty list is true, but a join is refused before it enrols', async () => {
    service = await startProjectService({ lifetimeMs: 60_000 });
    const keyring = await keyringFor();
    keyring.lock();
    const dispatch = dispatchWith(keyring.env);

    assert.deepEqual(await dispatch.call('tolmira_project_sessions'), { ok: true, value: [] });
    const joined = await dispatch.call('tolmira_join_project', joinArgs());
    assert.equal(joined.ok, false, JSON.stringify(joined));
    assert.equal(joined.error, 'tolmira_secure_storage_write_failed: the keyring is locked and was not unlocked');
    assert.equal(service.requests.length, 0);
  });

  test('without a default collection a join is refused before it enrols', async () => {
    service = await startProjectService({ lifetimeMs: 60_000 });
    const keyring = await keyringFor({ unlocked: false });
    const dispatch = dispatchWith(keyring.env);

    assert.deepEqual(await dispatch.call('tolmira_project_sessions'), { ok: true, value: [] });
    const joined = await dispatch.call('tolmira_join_project', joinArgs());
    assert.deepEqual(joined, { ok: false, error: 'tolmira_secure_storage_unavailable: the Secret Service has no default keyring' });
    assert.equal(service.requests.length, 0);
  });
});

describe('a Secret Service that never answers', { skip }, () => {
  // Every store call gives up after about 10 s: the answer must come well within the call's 60 s.
  async function timedCall(dispatch, cmd, args) {
    const started = Date.now();
    const answer = await dispatch.call(cmd, args, 60_000);
    return { answer, seconds: (Date.now() - started) / 1000 };
  }

  test('a session bus that accepts the connection and then says nothing', async (t) => {
    service = await startProjectService({ lifetimeMs: 90_000 });
    const socket = path.join(dir, 'silent-bus');
    const held = new Set();
    const bus = net.createServer((connection) => held.add(connection)); // never writes a byte
    await new Promise((resolve) => bus.listen(socket, resolve));
    cleanups.push(
      () =>
        new Promise((resolve) => {
          for (const connection of held) connection.destroy();
          bus.close(() => resolve());
        }),
    );
    const dispatch = dispatchWith({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${socket}` });

    const { answer, seconds } = await timedCall(dispatch, 'tolmira_project_sessions');
    t.diagnostic(`answered after ${seconds.toFixed(1)} s`);
    assert.equal(answer.ok, false, JSON.stringify(answer));
    assert.equal(answer.error, unanswered);
    const joined = await timedCall(dispatch, 'tolmira_join_project', joinArgs());
    assert.equal(joined.answer.error, unanswered);
    assert.equal(service.requests.length, 0);
  });

  test('a service that owns the Secret Service name and answers no call', { skip: !existsSync(silentService) && 'needs build/tests/silent-secret-service' }, async (t) => {
    service = await startProjectService({ lifetimeMs: 90_000 });
    const bus = await startPrivateBus();
    cleanups.push(() => bus.close());
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
    const silent = spawn(silentService, ['80000'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    cleanups.push(() => stopChild(silent));
    assert.equal(await firstLine(silent.stdout), 'ready');
    const dispatch = dispatchWith(env);

    const { answer, seconds } = await timedCall(dispatch, 'tolmira_project_sessions');
    t.diagnostic(`answered after ${seconds.toFixed(1)} s`);
    assert.deepEqual(answer, {
      ok: false,
      error: 'tolmira_secure_storage_unavailable: the Secret Service did not answer within 10 s',
    });
    const joined = await timedCall(dispatch, 'tolmira_join_project', joinArgs());
    assert.equal(joined.answer.error, 'tolmira_secure_storage_unavailable: the Secret Service did not answer within 10 s');
    assert.equal(service.requests.length, 0);
  });
});

describe('two programs changing the session list at once', { skip }, () => {
  test('twenty joins each keep all forty sessions', async () => {
    service = await startProjectService({ lifetimeMs: 180_000 });
    const keyring = await keyringFor();
    const programs = [dispatchWith(keyring.env), dispatchWith(keyring.env)];
    // Keys whose first group names the project the fake service joins: project-a000 ... project-b019.
    const joinAll = async (dispatch, letter) => {
      for (let i = 0; i < 20; i += 1) {
        const key = `${letter}${String(i).padStart(3, '0')}-EFGH-JKLM-NPQR`;
        const answer = await dispatch.call('tolmira_join_project', joinArgs(key), 60_000);
        assert.equal(answer.ok, true, JSON.stringify(answer));
      }
    };
    await Promise.all([joinAll(programs[0], 'A'), joinAll(programs[1], 'B')]);

    const stored = JSON.parse(storedText(keyring.env)).sessions.map((s) => s.projectId).sort();
    const expected = ['a', 'b'].flatMap((letter) =>
      Array.from({ length: 20 }, (_, i) => `project-${letter}${String(i).padStart(3, '0')}`),
    );
    assert.deepEqual(stored, expected.sort());
  });
});

describe('a stored token that cannot be sent', { skip }, () => {
  test('the session can still be left: removed here, and the answer says why nothing was sent', async () => {
    service = await startProjectService({ lifetimeMs: 60_000 });
    const keyring = await keyringFor();
    storeText(keyring.env, JSON.stringify({ sessions: [session('odd', 'tok\u0001en'), session('kept', 'tok-kept')] }));
    const dispatch = dispatchWith(keyring.env);

    assert.deepEqual(await dispatch.call('tolmira_leave_project', { projectId: 'odd' }), {
      ok: true,
      value: { notSent: 'tolmira_project_api_request_failed: the stored session token is not a valid header value' },
    });
    assert.equal(service.requests.length, 0);
    assert.deepEqual(JSON.parse(storedText(keyring.env)).sessions.map((s) => s.projectId), ['kept']);
    // A session whose token can be sent is left as before: null, after telling the service.
    assert.deepEqual(await dispatch.call('tolmira_leave_project', { projectId: 'kept' }), { ok: true, value: null });
    assert.equal(service.requests.length, 1);
    assert.equal(storedText(keyring.env), null);
  });
});
