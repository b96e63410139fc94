// The project service commands end to end: tolmira-dispatch against the fake project service,
// with the real Secret Service of a private test session holding the session list.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, beforeEach, describe, test } from 'node:test';

import { startProjectService } from '../fakes/project_service.mjs';
import {
  bytes,
  clearStoredSessions,
  inTestSession,
  startDispatch,
  storedSessionsText,
  text,
  writeStoredSessions,
} from './dispatch.mjs';
import { cutShort, emptyReply, untrustedPeer } from '../fakes/transfer_failures.mjs';

const skip = inTestSession ? false : 'needs tests/integration/run.sh (private keyring) and build/tolmira-dispatch';
const KEY = 'ABCD-EFGH-JKLM-NPQR';
// GLib's text for a session bus address whose socket does not exist.
const noBus = 'Could not connect: No such file or directory';
const join = (dispatch, overrides = {}) =>
  dispatch.call('tolmira_join_project', {
    key: KEY,
    operatingSystem: 'macos',
    appVersion: '1.2.0',
    termsVersion: '2024-01',
    ...overrides,
  });
const header = (record, name) => record.headers.filter(([n]) => n.toLowerCase() === name).map(([, v]) => v);

let service;
let dispatch;

async function fresh(env = {}) {
  clearStoredSessions();
  service = await startProjectService({ lifetimeMs: 60_000 });
  dispatch = startDispatch({ TOLMIRA_PROJECT_API_ORIGIN: service.origin, ...env });
}

afterEach(async () => {
  await dispatch?.close();
  await service?.close();
  dispatch = undefined;
  service = undefined;
});

after(() => clearStoredSessions());

describe('joining', { skip }, () => {
  beforeEach(() => fresh());

  test('sends the trimmed enrollment without a token and stores the session', async () => {
    const answer = await join(dispatch, { key: `  ${KEY}\u3000`, appVersion: ' 1.2.0\t', termsVersion: '\n2024-01 ' });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const [sent] = service.requests;
    assert.equal(sent.method, 'POST');
    assert.equal(sent.path, '/v1/student/join');
    assert.equal(
      sent.body.toString('utf8'),
      `{"acceptedTerms":true,"appVersion":"1.2.0","key":"${KEY}","operatingSystem":"macos","termsVersion":"2024-01"}`,
    );
    assert.deepEqual(header(sent, 'content-type'), ['application/json']);
    assert.deepEqual(header(sent, 'accept-encoding'), ['identity']);
    assert.deepEqual(header(sent, 'authorization'), []);
    assert.deepEqual(header(sent, 'expect'), []);

    assert.deepEqual(Object.keys(answer.value), ['projectId', 'expiresAt', 'project', 'device']);
    assert.equal(answer.value.projectId, 'project-alpha');
    assert.equal(answer.value.device.anonymousLabel, 'Device 1');
    const [token] = service.tokens.keys();
    assert.ok(!JSON.stringify(answer).includes(token), 'no result carries the token');

    const stored = storedSessionsText();
    const match = /^\{"sessions":\[\{"projectId":"project-alpha","token":"([^"]+)","joinedAt":"([^"]+)"\}\]\}$/.exec(stored);
    assert.ok(match, stored);
    assert.equal(match[1], token);
    assert.match(match[2], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z$/);
  });

  test('accepts only the two operating system values, before anything is sent', async () => {
    for (const operatingSystem of ['macOS', ' macos', 'windows ', 'linux', '']) {
      assert.deepEqual(await join(dispatch, { operatingSystem }), { ok: false, error: 'tolmira_operating_system_invalid' });
    }
    assert.equal(service.requests.length, 0);
    assert.equal((await join(dispatch, { operatingSystem: 'windows' })).ok, true);
    assert.equal(JSON.parse(service.requests[0].body).operatingSystem, 'windows');
  });

  test('judges the answer: status first, then the three members', async () => {
    const session = { projectId: 'p9', expiresAt: '2099-01-01T00:00:00Z', token: 'tok-9' };
    const cases = [
      [{ status: 401, body: { error: { code: 'enrollment_key_invalid' } } }, { ok: false, error: 'tolmira_api_error_401' }],
      [{ status: 302, redirect: 'https://elsewhere.invalid/' }, { ok: false, error: 'tolmira_api_error_302' }],
      // The body of a refused enrollment is not read, so a broken one cannot hide the status.
      [{ status: 403, drop: 'inside-body', body: 'x' }, { ok: false, error: 'tolmira_api_error_403' }],
      [{ status: 200, body: { session, project: { name: 'x' } } },
        { ok: false, error: 'tolmira_join_response_invalid: missing field `device` at line 1 column 104' }],
      [{ status: 200, body: { session: { projectId: 'p9', expiresAt: 'e' }, project: null, device: null } },
        { ok: false, error: 'tolmira_join_response_invalid: missing field `token` at line 1 column 45' }],
      [{ status: 200, body: '<html>' }, { ok: false, error: 'tolmira_join_response_invalid: expected value at line 1 column 1' }],
      [{ status: 201, body: { session, project: null, device: null, extra: 1 } },
        { ok: true, value: { projectId: 'p9', expiresAt: '2099-01-01T00:00:00Z', project: null, device: null } }],
    ];
    for (const [scripted, expected] of cases) {
      service.script({ path: '/v1/student/join', ...scripted });
      const answer = await join(dispatch);
      assert.deepEqual(answer, expected, JSON.stringify(scripted));
    }
    assert.match(storedSessionsText(), /^\{"sessions":\[\{"projectId":"p9","token":"tok-9",/);
  });

  test('joining a stored project again replaces its session at the end of the list', async () => {
    const other = { projectId: 'other', expiresAt: 'e', token: 'tok-other' };
    service.script({ path: '/v1/student/join', status: 200, body: { session: other, project: null, device: null } });
    assert.equal((await join(dispatch)).ok, true); // project-alpha
    assert.equal((await join(dispatch, {})).ok, true); // other (scripted answers are used first)
    assert.equal((await join(dispatch)).ok, true); // project-alpha again
    const stored = JSON.parse(storedSessionsText()).sessions;
    assert.deepEqual(stored.map((s) => s.projectId), ['other', 'project-alpha']);
    const tokens = [...service.tokens.keys()];
    assert.equal(stored[1].token, tokens[tokens.length - 1]);
  });

  test('a broken credential store fails before the enrollment is spent', async () => {
    await dispatch.close();
    dispatch = startDispatch({
      TOLMIRA_PROJECT_API_ORIGIN: service.origin,
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus',
      DISPLAY: '',
    });
    const answer = await join(dispatch);
    assert.deepEqual(answer, { ok: false, error: `tolmira_secure_storage_unavailable: ${noBus}` });
    assert.equal(service.requests.length, 0);

    await dispatch.close();
    writeStoredSessions('{"sessions":[{"projectId":"p"}]}');
    dispatch = startDispatch({ TOLMIRA_PROJECT_API_ORIGIN: service.origin });
    const invalid = await join(dispatch);
    assert.equal(invalid.error, 'tolmira_project_sessions_invalid: missing field `token` at line 1 column 30');
    assert.equal(service.requests.length, 0);
  });
});

describe('leaving', { skip }, () => {
  beforeEach(() => fresh());

  test('each status of the service decides whether the session goes', async () => {
    const cases = [
      [{ status: 200, body: {} }, { ok: true, value: null }, false],
      [{ status: 401, body: '' }, { ok: true, value: null }, false],
      [{ status: 403, body: { error: { code: 'x' } } }, { ok: true, value: null }, false],
      [{ status: 423, body: '' }, { ok: true, value: null }, false],
      [{ status: 204 }, { ok: false, error: 'tolmira_leave_failed: 204' }, true],
      [{ status: 500, body: { error: { code: 'project_locked_for_audit' } } }, { ok: false, error: 'project_locked_for_audit' }, true],
      [{ status: 502, body: 'Bad gateway' }, { ok: false, error: 'tolmira_leave_failed: 502' }, true],
      [{ drop: 'before-head' }, null, true],
    ];
    for (const [scripted, expected, kept] of cases) {
      clearStoredSessions();
      assert.equal((await join(dispatch)).ok, true);
      service.script({ method: 'DELETE', path: '/v1/student/session', ...scripted });
      const answer = await dispatch.call('tolmira_leave_project', { projectId: 'project-alpha' });
      if (expected === null) {
        assert.deepEqual(answer, { ok: false, error: `tolmira_project_api_request_failed: ${emptyReply}` });
      } else {
        assert.deepEqual(answer, expected, JSON.stringify(scripted));
      }
      const sent = service.requests.at(-1);
      assert.equal(sent.method, 'DELETE');
      assert.match(header(sent, 'authorization')[0], /^Bearer .+/);
      assert.equal(storedSessionsText() !== null, kept, JSON.stringify(scripted));
    }
  });

  test('an unknown project is left without asking; the last leave deletes the item', async () => {
    assert.deepEqual(await dispatch.call('tolmira_leave_project', { projectId: 'nobody' }), { ok: true, value: null });
    assert.equal(service.requests.length, 0);
    assert.equal((await join(dispatch)).ok, true);
    assert.deepEqual(await dispatch.call('tolmira_leave_project', { projectId: 'project-alpha' }), { ok: true, value: null });
    assert.equal(storedSessionsText(), null);
    assert.deepEqual(await dispatch.call('tolmira_project_sessions'), { ok: true, value: [] });
  });
});

describe('the session list', { skip }, () => {
  beforeEach(() => fresh());

  test('no stored session gives [] without a request', async () => {
    assert.deepEqual(await dispatch.call('tolmira_project_sessions'), { ok: true, value: [] });
    assert.equal(service.requests.length, 0);
  });

  test('shows each stored project as available or not, in stored order', async () => {
    const sessions = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => ({ projectId: id, token: `tok-${id}`, joinedAt: `J${id}` }));
    writeStoredSessions(JSON.stringify({ sessions }));
    service.script(
      { path: '/v1/student/project', status: 200, body: { project: { name: 'A' }, device: { anonymousLabel: 'D' }, platforms: [{ platform: 'threads' }] } },
      { path: '/v1/student/project', status: 401, body: { error: { code: 'session_revoked' } } },
      { path: '/v1/student/project', status: 500, body: 'oops' },
      { path: '/v1/student/project', status: 200, body: [1, 2] },
      { path: '/v1/student/project', drop: 'before-head' },
      { path: '/v1/student/project', status: 201, body: { project: {} } },
    );
    const answer = await dispatch.call('tolmira_project_sessions');
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const [a, b, c, d, e, f] = answer.value;
    assert.deepEqual(a, { projectId: 'a', joinedAt: 'Ja', available: true, project: { name: 'A' }, device: { anonymousLabel: 'D' }, platforms: [{ platform: 'threads' }], errorCode: null });
    assert.deepEqual(b, { projectId: 'b', joinedAt: 'Jb', available: false, project: null, device: null, platforms: [], errorCode: 'session_revoked' });
    assert.equal(c.errorCode, null);
    assert.deepEqual({ ...d, projectId: undefined, joinedAt: undefined }, { projectId: undefined, joinedAt: undefined, available: true, project: null, device: null, platforms: [], errorCode: null });
    assert.equal(e.available, false);
    assert.equal(e.errorCode, `tolmira_project_api_request_failed: ${emptyReply}`);
    assert.equal(f.available, false);
    // One request per session, each with its own token, one after another.
    assert.deepEqual(service.requests.map((r) => header(r, 'authorization')[0]), sessions.map((s) => `Bearer ${s.token}`));
    assert.equal(JSON.parse(storedSessionsText()).sessions.length, 6);
  });

  test('a 200 that is not JSON fails the whole list', async () => {
    writeStoredSessions(JSON.stringify({ sessions: [{ projectId: 'a', token: 't', joinedAt: 'j' }, { projectId: 'b', token: 't2', joinedAt: 'j' }] }));
    service.script({ path: '/v1/student/project', status: 200, body: 'not json' });
    const answer = await dispatch.call('tolmira_project_sessions');
    assert.deepEqual(answer, { ok: false, error: 'tolmira_project_response_invalid: expected ident at line 1 column 2' });
  });

  test('the credential store being unreachable is the unavailable code', async () => {
    await dispatch.close();
    dispatch = startDispatch({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus', DISPLAY: '' });
    const answer = await dispatch.call('tolmira_project_sessions');
    assert.deepEqual(answer, { ok: false, error: `tolmira_secure_storage_unavailable: ${noBus}` });
  });
});

describe('the request relay', { skip }, () => {
  let token;
  beforeEach(async () => {
    await fresh();
    assert.equal((await join(dispatch)).ok, true);
    [token] = service.tokens.keys();
    service.requests.length = 0;
  });
  const relay = (request, timeoutMs) =>
    dispatch.call('tolmira_project_api_request', { request: { projectId: 'project-alpha', method: 'GET', ...request } }, timeoutMs);

  test('refuses paths, methods and headers before anything is sent', async () => {
    const cases = [
      [{ path: '/v1/student' }, 'tolmira_project_api_path_not_allowed'],
      [{ path: '/V1/student/posts' }, 'tolmira_project_api_path_not_allowed'],
      [{ path: '/v1/student/a..b' }, 'tolmira_project_api_path_not_allowed'],
      [{ path: '/v1/student/%2e%2E/admin' }, 'tolmira_project_api_path_not_allowed'],
      [{ path: '/v1/student/.%2e/.%2e/admin' }, 'tolmira_project_api_path_not_allowed'],
      [{ path: '/v1/student/posts', method: 'HEAD' }, 'tolmira_project_api_method_not_allowed'],
      [{ path: '/v1/student/posts', method: 'OPTIONS' }, 'tolmira_project_api_method_not_allowed'],
      [{ path: '/v1/student/posts', headers: [['Authorization', 'Bearer mine']] }, 'tolmira_project_api_header_not_allowed: Authorization'],
      [{ path: '/v1/student/posts', headers: [['accept-encoding', 'gzip']] }, 'tolmira_project_api_header_not_allowed: accept-encoding'],
      [{ path: '/v1/student/posts', headers: [['Content-Type', 'a\nb']] }, 'tolmira_project_api_invalid_header_value: content-type'],
      [{ path: '/v1/student/posts', projectId: 'not-joined' }, 'tolmira_project_session_missing'],
    ];
    for (const [request, error] of cases) assert.deepEqual(await relay(request), { ok: false, error }, JSON.stringify(request));
    assert.equal(service.requests.length, 0);
  });

  test('sends the caller headers, the token and the body, and returns the whole answer', async () => {
    const body = bytes('{"commonCaption":"日本語","platforms":["threads"]}');
    const answer = await relay({
      path: '/v1/student/posts?draft=1 2',
      method: 'post',
      headers: [['Content-Type', 'application/json'], ['Idempotency-Key', ''], ['x-file-name', 'caf\u00e9']],
      body,
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const sent = service.requests.at(-1);
    assert.equal(sent.method, 'POST');
    assert.equal(sent.path, '/v1/student/posts?draft=1%202');
    assert.deepEqual(header(sent, 'authorization'), [`Bearer ${token}`]);
    assert.deepEqual(header(sent, 'content-type'), ['application/json']);
    assert.deepEqual(header(sent, 'idempotency-key'), ['']);
    assert.deepEqual(header(sent, 'accept-encoding'), ['identity']);
    assert.deepEqual(header(sent, 'accept'), []);
    assert.deepEqual([...sent.body], body);
    assert.ok(sent.headers.some(([n]) => n === 'content-type'), 'names are sent in lower case');

    const value = answer.value;
    assert.deepEqual(Object.keys(value), ['status', 'statusText', 'url', 'headers', 'body']);
    assert.equal(value.status, 201);
    assert.equal(value.statusText, 'Created');
    assert.equal(value.url, `${service.origin}/v1/student/posts?draft=1%202`);
    assert.equal(JSON.parse(text(value.body)).common_caption, '日本語');
    assert.ok(value.headers.some(([n, v]) => n === 'content-type' && v === 'application/json'));
    assert.ok(!JSON.stringify(value).includes(token));
  });

  test('statuses, redirects and odd headers are results, not errors', async () => {
    service.script(
      { path: '/v1/student/a', status: 404, body: { error: { code: 'not_found' } } },
      { path: '/v1/student/b', status: 423, body: '' },
      { path: '/v1/student/c', status: 299, body: 'x' },
      { path: '/v1/student/d', status: 302, redirect: 'http://127.0.0.1:9/v1/student/elsewhere' },
      { path: '/v1/student/e', status: 200, rawHeaders: [['X-Plain', 'ok'], ['X-Latin', 'caf\u00e9'], ['X-Plain', 'two']], body: 'hi' },
    );
    const a = await relay({ path: '/v1/student/a' });
    assert.deepEqual([a.value.status, a.value.statusText, JSON.parse(text(a.value.body)).error.code], [404, 'Not Found', 'not_found']);
    const b = await relay({ path: '/v1/student/b' });
    assert.deepEqual([b.value.status, b.value.statusText, b.value.body], [423, 'Locked', []]);
    const c = await relay({ path: '/v1/student/c' });
    assert.deepEqual([c.value.status, c.value.statusText], [299, '']);
    const d = await relay({ path: '/v1/student/d' });
    assert.equal(d.value.status, 302);
    assert.ok(d.value.headers.some(([n, v]) => n === 'location' && v === 'http://127.0.0.1:9/v1/student/elsewhere'));
    assert.equal(d.value.url, `${service.origin}/v1/student/d`);
    const e = await relay({ path: '/v1/student/e' });
    assert.equal(e.value.statusText, 'OK', 'the standard phrase, not the one the server sent');
    assert.deepEqual(e.value.headers.filter(([n]) => n.startsWith('x-')), [['x-plain', 'ok'], ['x-plain', 'two']]);
    assert.deepEqual(service.requests.map((r) => r.path), ['/v1/student/a', '/v1/student/b', '/v1/student/c', '/v1/student/d', '/v1/student/e']);
  });

  test('no body and an empty body differ', async () => {
    await relay({ path: '/v1/student/posts', method: 'PUT' });
    await relay({ path: '/v1/student/posts', method: 'PUT', body: [] });
    const [none, empty] = service.requests;
    assert.deepEqual(header(none, 'content-length'), []);
    assert.deepEqual(header(empty, 'content-length'), ['0']);
  });

  test('dropped connections and slow answers', async () => {
    service.script(
      { path: '/v1/student/gone', drop: 'before-head' },
      { path: '/v1/student/cut', drop: 'inside-body', body: 'partial' },
      { path: '/v1/student/slow', delayMs: 1500, status: 200, body: 'late' },
    );
    const gone = await relay({ path: '/v1/student/gone' });
    assert.deepEqual(gone, { ok: false, error: `tolmira_project_api_request_failed: ${emptyReply}` });
    assert.ok(!gone.error.includes(token));
    const cut = await relay({ path: '/v1/student/cut' });
    assert.deepEqual(cut, { ok: false, error: `tolmira_project_api_response_failed: ${cutShort(100)}` });
    const slow = await relay({ path: '/v1/student/slow' });
    assert.equal(text(slow.value.body), 'late');
  });

  // A regression would wait for the 300 s time-out; the test's own limit fails it first.
  test('an answer longer than the relay keeps is refused at its head, or cut as it arrives', { timeout: 120_000 }, async () => {
    const bound = 256 * 1024 * 1024;
    const tooLarge = { ok: false, error: 'tolmira_project_api_response_failed: the answer body is larger than 256 MiB' };
    const endless = { path: '/v1/student/endless', stream: Infinity };
    service.script(
      { path: '/v1/student/declared', declare: bound + 1 },
      endless,
      { path: '/v1/student/project', declare: 2 ** 40 },
    );
    // The fake sends no byte of the declared body: the answer comes from its head alone.
    assert.deepEqual(await relay({ path: '/v1/student/declared' }), tooLarge);
    assert.deepEqual(await relay({ path: '/v1/student/endless' }, 90_000), tooLarge);
    assert.ok(endless.sent > bound, `read up to the bound before it was cut (${endless.sent} bytes sent)`);
    // Every answer the client keeps whole has the same bound: the session list's too.
    const [listed] = (await dispatch.call('tolmira_project_sessions', {}, 90_000)).value;
    assert.deepEqual([listed.available, listed.errorCode], [false, tooLarge.error]);
    // The driver lives on and relays the next answer whole.
    const next = await relay({ path: '/v1/student/posts' });
    assert.equal(next.ok, true, JSON.stringify(next));
    assert.equal(next.value.status, 200);
  });

  test('an origin that is not serialized, or plain http off this machine, is refused', async () => {
    for (const origin of [`${service.origin}/`, '', 'http://api.example.com', `HTTP://127.0.0.1:${service.port}`, `http://127.0.0.1:${service.port}/base`]) {
      const other = startDispatch({ TOLMIRA_PROJECT_API_ORIGIN: origin });
      try {
        const answer = await other.call('tolmira_project_api_request', { request: { projectId: 'project-alpha', method: 'GET', path: '/v1/student/posts' } });
        assert.deepEqual(answer, { ok: false, error: 'tolmira_project_api_invalid_path' }, origin);
      } finally {
        await other.close();
      }
    }
    assert.equal(service.requests.length, 0);
  });
});

describe('TLS', { skip }, () => {
  test('a loopback service with a self-signed certificate is refused', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'tolmira-tls-'));
    try {
      execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
        '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')],
        { stdio: 'ignore' });
      clearStoredSessions();
      writeStoredSessions(JSON.stringify({ sessions: [{ projectId: 'p', token: 'tok', joinedAt: 'j' }] }));
      service = await startProjectService({ tls: { key: readFileSync(path.join(dir, 'key.pem')), cert: readFileSync(path.join(dir, 'cert.pem')) } });
      dispatch = startDispatch({ TOLMIRA_PROJECT_API_ORIGIN: service.origin, SSL_CERT_FILE: path.join(dir, 'cert.pem'), CURL_CA_BUNDLE: path.join(dir, 'cert.pem') });
      const answer = await dispatch.call('tolmira_project_api_request', { request: { projectId: 'p', method: 'GET', path: '/v1/student/posts' } });
      assert.deepEqual(answer, {
        ok: false,
        error: `tolmira_project_api_request_failed: ${untrustedPeer('self-signed certificate')}`,
      });
      assert.equal(service.requests.length, 0, 'no request passed the handshake');
      const joined = await join(dispatch);
      assert.equal(joined.error, `tolmira_join_request_failed: ${untrustedPeer('self-signed certificate')}`);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
