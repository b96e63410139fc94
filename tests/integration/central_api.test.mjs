// The orchestrator commands end to end: tolmira-dispatch against the loopback TLS fake
// orchestrator (a throw-away CA trusted through TOLMIRA_CENTRAL_API_CA_FILE), with the token in
// the real Secret Service of a private test session.

import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { makeTestCa, startOrchestrator } from '../fakes/orchestrator.mjs';
import { startRawOrigin } from '../fakes/raw_origin.mjs';
import { inTestSession, startDispatch } from './dispatch.mjs';
import { cutShort, untrustedPeer } from '../fakes/transfer_failures.mjs';

const skip = inTestSession ? false : 'needs the private keyring session and build/tolmira-dispatch';
const SERVICE = 'Velmora Orchestrator Service Token';
const TOKEN = 'tok-Abc.123_~+/=';
const account = () => process.env.USER ?? process.env.LOGNAME ?? 'velmora';

const storedToken = (name = account()) => {
  const result = spawnSync('secret-tool', ['lookup', 'service', SERVICE, 'account', name], { encoding: 'utf8' });
  return result.status === 0 && result.stdout !== '' ? result.stdout : null;
};
const storeToken = (value, name = account()) =>
  spawnSync('secret-tool', ['store', '--label', SERVICE, 'service', SERVICE, 'account', name], { input: value });
const clearToken = (name = account()) => spawnSync('secret-tool', ['clear', 'service', SERVICE, 'account', name]);

let ca;
let fake;
let dispatch;
const answers = [];

async function call(cmd, args) {
  const answer = await dispatch.call(cmd, args);
  answers.push(JSON.stringify(answer));
  return answer;
}
const relay = (request) => call('central_api_request', { request });
const header = (record, name) => record.headers.filter(([n]) => n.toLowerCase() === name).map(([, v]) => v);

before(() => {
  if (!skip) ca = makeTestCa();
});
after(() => {
  ca?.remove();
  if (!skip) clearToken();
});

async function fresh(env = {}) {
  clearToken();
  fake = await startOrchestrator({ ca, tokens: [TOKEN] });
  dispatch = startDispatch({ TOLMIRA_CENTRAL_API_ORIGIN: fake.origin, TOLMIRA_CENTRAL_API_CA_FILE: ca.caFile, ...env });
}

afterEach(async () => {
  await dispatch?.close();
  await fake?.close();
  // No answer, result or error, ever carries the token.
  for (const text of answers.splice(0)) assert.ok(!text.includes(TOKEN), `the token leaked: ${text}`);
});

describe('the token', { skip }, () => {
  beforeEach(() => fresh());

  test('connect trims, checks with the service, stores; status and clear follow it', async () => {
    assert.deepEqual(await call('central_api_credential_status'), { ok: true, value: false });
    assert.deepEqual(await call('central_api_connect', { token: `  ${TOKEN}\t\u3000` }), { ok: true, value: null });
    assert.equal(fake.requests.length, 1);
    const [check] = fake.requests;
    assert.equal(check.method, 'GET');
    assert.equal(check.target, '/v1/session');
    assert.deepEqual(header(check, 'authorization'), [`Bearer ${TOKEN}`]);
    assert.deepEqual(check.headers.map(([n]) => n.toLowerCase()).sort(), ['authorization', 'host']);
    assert.equal(check.body.length, 0);
    assert.equal(storedToken(), TOKEN);
    assert.deepEqual(await call('central_api_credential_status'), { ok: true, value: true });

    assert.deepEqual(await call('central_api_connect', { token: ' \t ' }), { ok: false, error: 'central_api_credential_empty' });
    assert.deepEqual(await call('central_api_connect', { token: 'not-known' }),
      { ok: false, error: 'central_api_credential_rejected: 401' });
    assert.equal(fake.requests.length, 2, 'a blank token sends nothing');
    assert.equal(storedToken(), TOKEN, 'a refused token keeps the stored one');

    assert.deepEqual(await call('central_api_clear_credential'), { ok: true, value: null });
    assert.deepEqual(await call('central_api_clear_credential'), { ok: true, value: null });
    assert.equal(storedToken(), null);
    assert.deepEqual(await call('central_api_credential_status'), { ok: true, value: false });
  });

  test('a stored blank token is an error of status, not false', async () => {
    storeToken('   ');
    assert.deepEqual(await call('central_api_credential_status'), { ok: false, error: 'central_api_credential_empty' });
  });

  test('a token with a blank inside is refused before anything is sent', async () => {
    const answer = await call('central_api_connect', { token: 'two words' });
    assert.deepEqual(answer, { ok: false, error: 'central_api_connection_failed: the token is not a valid header value' });
    assert.equal(fake.requests.length, 0);
  });

  test('a service the CA does not vouch for is a connection failure', async () => {
    await dispatch.close();
    dispatch = startDispatch({ TOLMIRA_CENTRAL_API_ORIGIN: fake.origin });
    const answer = await call('central_api_connect', { token: TOKEN });
    assert.deepEqual(answer, {
      ok: false,
      error: `central_api_connection_failed: ${untrustedPeer('unable to get local issuer certificate')}`,
    });
    assert.equal(fake.requests.length, 0);
    assert.equal(storedToken(), null);
  });
});

describe('without USER and LOGNAME', { skip }, () => {
  test('the token is stored under the account name "velmora"', async () => {
    clearToken('velmora');
    await fresh({ USER: undefined, LOGNAME: undefined });
    try {
      assert.deepEqual(await call('central_api_connect', { token: TOKEN }), { ok: true, value: null });
      assert.equal(storedToken('velmora'), TOKEN);
    } finally {
      clearToken('velmora');
    }
  });
});

describe('the relay', { skip }, () => {
  beforeEach(async () => {
    await fresh();
    storeToken(TOKEN);
  });

  test('checks the path, then the method, then reads the token, then the headers', async () => {
    clearToken();
    assert.deepEqual(await relay({ path: '/v2/x', method: 'HEAD', headers: [['Authorization', 'x']] }),
      { ok: false, error: 'central_api_invalid_path' });
    assert.deepEqual(await relay({ path: '/v1/x', method: 'HEAD', headers: [['Authorization', 'x']] }),
      { ok: false, error: 'central_api_method_not_allowed' });
    assert.deepEqual(await relay({ path: '/v1/x', method: 'GET', headers: [['Authorization', 'x']] }),
      { ok: false, error: 'central_api_credential_missing' });
    storeToken(TOKEN);
    assert.deepEqual(await relay({ path: '/v1/x', method: 'GET', headers: [['Authorization', 'x']] }),
      { ok: false, error: 'central_api_header_not_allowed: Authorization' });
    assert.equal(fake.requests.length, 0);
  });

  test('paths that leave /v1/ or the origin never leave the program', async () => {
    for (const path of ['/v1', 'v1/session', '/v1/../admin', '/v1/%2e%2e/admin', '/v1/.%2E/admin', '/v1\\..\\admin',
      '/v1/a\nb', '@127.0.0.2/v1/x', '//127.0.0.2/v1/x', ':1/v1/x']) {
      assert.deepEqual(await relay({ path, method: 'GET' }), { ok: false, error: 'central_api_invalid_path' }, path);
    }
    assert.equal(fake.requests.length, 0);
  });

  test('header names and values are refused as the interface sent them', async () => {
    assert.deepEqual(await relay({ path: '/v1/x', method: 'GET', headers: [['Accept-Encoding', 'gzip']] }),
      { ok: false, error: 'central_api_header_not_allowed: Accept-Encoding' });
    assert.deepEqual(await relay({ path: '/v1/x', method: 'POST', headers: [['X-Actor-Id', 'a\nx-injected: 1']] }),
      { ok: false, error: 'central_api_invalid_header_value: X-Actor-Id' });
    assert.deepEqual(await relay({ path: '/v1/x', method: 'GET', headers: [['content-type']] }).then((a) => a.ok), false);
    assert.equal(fake.requests.length, 0);
  });

  test('sends only the token, identity encoding and the allowed headers, with the body as given', async () => {
    fake.answer('PATCH', '/v1/accounts/a/rolling-settings', { status: 200, json: { saved: true } });
    const body = [...Buffer.from('{"enabled":true}')];
    const answer = await relay({
      path: '/v1/accounts/a/rolling-settings?dry=1',
      method: 'patch',
      headers: [['Content-Type', 'application/json'], ['x-actor-id', 'desktop-user'], ['X-Actor-Id', 'second']],
      body,
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const [sent] = fake.requests;
    assert.equal(sent.method, 'PATCH');
    assert.equal(sent.target, '/v1/accounts/a/rolling-settings?dry=1');
    assert.deepEqual(sent.headers.map(([n, v]) => [n.toLowerCase(), v]).filter(([n]) => n !== 'host'), [
      ['authorization', `Bearer ${TOKEN}`],
      ['accept-encoding', 'identity'],
      ['content-type', 'application/json'],
      ['x-actor-id', 'desktop-user'],
      ['x-actor-id', 'second'],
      ['content-length', String(body.length)],
    ]);
    assert.deepEqual([...sent.body], body);
  });

  test('no body, a null body and an empty body', async () => {
    for (const [request, length] of [[{}, undefined], [{ body: null }, undefined], [{ body: [] }, '0']]) {
      fake.reset();
      const answer = await relay({ path: '/v1/echo', method: 'POST', ...request });
      assert.equal(answer.ok, true);
      assert.deepEqual(header(fake.requests[0], 'content-length'), length === undefined ? [] : [length]);
      assert.equal(fake.requests[0].body.length, 0);
    }
  });

  test('a 404 is a result with its reason phrase, headers and body', async () => {
    const answer = await relay({ path: '/v1/accounts/none/template', method: 'GET' });
    assert.equal(answer.ok, true);
    const { status, statusText, url, headers, body } = answer.value;
    assert.deepEqual(Object.keys(answer.value), ['status', 'statusText', 'url', 'headers', 'body']);
    assert.equal(status, 404);
    assert.equal(statusText, 'Not Found');
    assert.equal(url, `${fake.origin}/v1/accounts/none/template`);
    assert.ok(headers.some(([n, v]) => n === 'content-type' && v === 'application/json'));
    assert.deepEqual(JSON.parse(Buffer.from(body).toString('utf8')), { error: 'not_found', message: 'no route /v1/accounts/none/template' });
  });

  test('repeated answer headers stay adjacent; a non-ASCII value is dropped', async () => {
    fake.answer('GET', '/v1/headers', {
      status: 200,
      headers: [['X-Multi', 'one'], ['X-Other', 'o'], ['X-Multi', 'two'], ['X-Latin', 'caf\u00e9'], ['X-Tab', 'a\tb']],
      body: 'ok',
    });
    const answer = await relay({ path: '/v1/headers', method: 'GET' });
    const names = answer.value.headers.map(([n]) => n);
    const first = names.indexOf('x-multi');
    assert.deepEqual(answer.value.headers.slice(first, first + 2), [['x-multi', 'one'], ['x-multi', 'two']]);
    assert.ok(!names.includes('x-latin'));
    assert.ok(answer.value.headers.some(([n, v]) => n === 'x-tab' && v === 'a\tb'));
    assert.ok(names.includes('x-other'));
    assert.ok(names.every((n) => n === n.toLowerCase()));
  });

  test('a redirect is an answer, not followed', async () => {
    fake.answer('GET', '/v1/moved', { status: 302, headers: [['Location', '/v1/elsewhere']], body: '' });
    const answer = await relay({ path: '/v1/moved', method: 'GET' });
    assert.equal(answer.value.status, 302);
    assert.equal(answer.value.statusText, 'Found');
    assert.ok(answer.value.headers.some(([n, v]) => n === 'location' && v === '/v1/elsewhere'));
    assert.equal(fake.requests.length, 1);
  });

  test('a 6 MiB body comes back byte for byte', async () => {
    const media = randomBytes(6 * 1024 * 1024);
    fake.answer('GET', '/v1/posting-candidates/c1/media', { status: 200, headers: [['content-type', 'video/mp4']], body: media });
    const answer = await relay({ path: '/v1/posting-candidates/c1/media', method: 'GET' });
    assert.equal(answer.ok, true);
    const received = Buffer.from(answer.value.body);
    assert.equal(received.length, media.length);
    assert.equal(createHash('sha256').update(received).digest('hex'), createHash('sha256').update(media).digest('hex'));
  });

  test('a long body that the service sends slowly and then cuts short is a response failure', async () => {
    const body = Buffer.alloc(300_000, 7);
    fake.answer('GET', '/v1/bodies/cut', { status: 200, body, cutAfter: 200_000 });
    const answer = await relay({ path: '/v1/bodies/cut', method: 'GET' });
    assert.deepEqual(answer, { ok: false, error: `central_api_response_failed: ${cutShort(100_000)}` });
  });

  test('a 401 of the service is a result too, and the token stays stored', async () => {
    storeToken('revoked');
    const answer = await relay({ path: '/v1/accounts/a/template', method: 'GET' });
    assert.equal(answer.value.status, 401);
    assert.equal(storedToken(), 'revoked');
  });
});

// An origin that lies on a connection the relay keeps: an answer too many, more body than its
// Content-Length, an answer after a head the relay refused. Calls of every kind interleave with
// honest ones, and each must get its own answer.
describe('the relay on a kept connection', { skip }, () => {
  let origin;
  beforeEach(async () => {
    clearToken();
    storeToken(TOKEN);
  });
  afterEach(async () => {
    await origin?.close();
  });

  const framed = (body, status = '200 OK') => `HTTP/1.1 ${status}\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  const more = 'more body the length did not announce';
  const kinds = [
    { name: 'honest', answer: (own) => [{ bytes: framed(own) }] },
    { name: 'an extra answer in the same write', answer: (own, stale) => [{ bytes: framed(own) + framed(stale) }] },
    { name: 'an extra answer after a pause', answer: (own, stale) => [{ bytes: framed(own) }, { afterMs: 20, bytes: framed(stale) }] },
    { name: 'more body in the same write', answer: (own) => [{ bytes: framed(own) + more }] },
    { name: 'more body after a pause', answer: (own) => [{ bytes: framed(own) }, { afterMs: 20, bytes: more }] },
    {
      name: 'a chunked answer and an extra one in the same write',
      answer: (own, stale) => [{
        bytes: `HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n${Buffer.byteLength(own).toString(16)}\r\n${own}\r\n0\r\n\r\n${framed(stale)}`,
      }],
    },
    {
      name: 'an answer after a head the relay refused',
      answer: (own, stale) => [
        { bytes: `HTTP/1.1 200 OK\r\nContent-Length: ${256 * 1024 * 1024 + 1}\r\n\r\n${own}` },
        { afterMs: 20, bytes: framed(stale) },
      ],
      error: 'central_api_response_failed: the answer body is larger than 256 MiB',
    },
  ];

  test('200 interleaved calls each get their own answer, and honest ones still share a connection', async () => {
    origin = await startRawOrigin({
      ca,
      answer: ({ target }) => {
        const [, , kind, call] = target.split('/');
        return kinds[Number(kind)].answer(`answer ${call}`, `stale answer of ${call}`);
      },
    });
    dispatch = startDispatch({ TOLMIRA_CENTRAL_API_ORIGIN: origin.origin, TOLMIRA_CENTRAL_API_CA_FILE: ca.caFile });
    const settle = async (answers) => {
      // What the origin sends a moment later is in before the next call.
      const giveUp = Date.now() + 10_000;
      while (origin.answersEnded < answers && Date.now() < giveUp) await sleep(1);
      await sleep(5);
    };
    const wrong = [];
    const calls = 200;
    for (let call = 0; call < calls; call += 1) {
      const kind = call % 2 === 0 ? 0 : 1 + (Math.floor(call / 2) % (kinds.length - 1));
      const answer = await relay({ path: `/v1/${kind}/${call}`, method: 'GET' });
      const expected = kinds[kind].error ? { ok: false, error: kinds[kind].error } : `answer ${call}`;
      const got = answer.ok ? Buffer.from(answer.value.body).toString('utf8') : answer;
      if (JSON.stringify(got) !== JSON.stringify(expected)) wrong.push(`${kinds[kind].name}, call ${call}: ${JSON.stringify(got)}`);
      await settle(call + 1);
    }
    assert.deepEqual(wrong, []);
    const before = origin.connections;
    for (let call = calls; call < calls + 10; call += 1) {
      const answer = await relay({ path: `/v1/0/${call}`, method: 'GET' });
      assert.equal(Buffer.from(answer.value.body).toString('utf8'), `answer ${call}`);
    }
    console.log(`${calls} calls took ${before} connections; 10 honest ones after them took ${origin.connections - before} more`);
    assert.ok(origin.connections - before <= 1, `10 honest calls took ${origin.connections - before} new connections`);
  });
});
