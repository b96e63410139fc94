// A fake central orchestrator for tests: HTTPS on 127.0.0.1 with a certificate from a throw-away
// CA made with openssl when it starts (its PEM file is what the program under test is told to
// trust), a record of every request with its raw headers and body, and answers programmed per
// method and path. It stops by itself after its lifetime or its request budget.
//
//   const fake = await startOrchestrator({ tokens: ['tok-1'] });
//   fake.origin;            // "https://127.0.0.1:PORT"
//   fake.caFile;            // the CA's PEM file
//   fake.requests;          // [{ method, target, path, headers: [[name, value]...], body: Buffer }]
//   fake.answer('GET', '/v1/accounts/a/template', { status: 404, json: { error: 'missing' } });
//   fake.answer('GET', '/v1/x', (request) => ({ status: 200, body: Buffer.from('…') }));
//   await fake.close();
//
// An answer: { status, headers: [[name, value]...] (repeats allowed), body (Buffer or string), json }.
// Without one, GET /v1/session answers 200 for a bearer token in `tokens` and 401 otherwise, and
// any other path answers 404 with a JSON error body. Every answer but the session check requires
// a known bearer token (401 otherwise).

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';

// A CA and a server certificate for 127.0.0.1 signed by it, in a fresh directory.
export function makeTestCa() {
  const dir = mkdtempSync(path.join(tmpdir(), 'tolmira-test-ca-'));
  const file = (name) => path.join(dir, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl('req', '-x509', ...ec, '-days', '2', '-subj', '/CN=TOLMIRA test CA', '-keyout', file('ca.key'),
    '-out', file('ca.pem'), '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign');
  openssl('req', ...ec, '-subj', '/CN=127.0.0.1', '-keyout', file('key.pem'), '-out', file('server.csr'));
  writeFileSync(file('server.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n' +
    'keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-set_serial', '1',
    '-days', '2', '-out', file('cert.pem'), '-extfile', file('server.ext'));
  return {
    dir,
    caFile: file('ca.pem'),
    key: readFileSync(file('key.pem')),
    cert: readFileSync(file('cert.pem')),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

function pairs(rawHeaders) {
  const out = [];
  for (let i = 0; i < rawHeaders.length; i += 2) out.push([rawHeaders[i], rawHeaders[i + 1]]);
  return out;
}

export async function startOrchestrator(options = {}) {
  const lifetimeMs = options.lifetimeMs ?? 120_000;
  const maxRequests = options.maxRequests ?? 2_000;
  const tokens = new Set(options.tokens ?? []);
  const ca = options.ca ?? makeTestCa();
  const ownCa = options.ca === undefined;
  const requests = [];
  const answers = new Map(); // "METHOD path" → answer or function

  const bearer = (request) => {
    const value = request.headers.authorization ?? '';
    return value.startsWith('Bearer ') ? value.slice('Bearer '.length) : null;
  };

  function answerFor(record, request) {
    const programmed = answers.get(`${record.method} ${record.path}`);
    if (programmed !== undefined) return typeof programmed === 'function' ? programmed(record) : programmed;
    const token = bearer(request);
    if (record.method === 'GET' && record.path === '/v1/session') {
      return tokens.has(token) ? { status: 200, json: { actorId: 'desktop-user' } } : { status: 401, json: { error: 'unauthorized' } };
    }
    if (!tokens.has(token)) return { status: 401, json: { error: 'unauthorized' } };
    return { status: 404, json: { error: 'not_found', message: `no route ${record.path}` } };
  }

  const server = https.createServer({ key: ca.key, cert: ca.cert }, (request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const target = request.url;
      const record = {
        method: request.method,
        target,
        path: target.split('?')[0],
        headers: pairs(request.rawHeaders),
        body: Buffer.concat(chunks),
      };
      requests.push(record);
      if (requests.length >= maxRequests) setImmediate(() => close());
      const answer = answerFor(record, request);
      const body = answer.json !== undefined ? Buffer.from(JSON.stringify(answer.json)) : Buffer.from(answer.body ?? '');
      const headers = [...(answer.headers ?? [])];
      if (answer.json !== undefined && !headers.some(([n]) => n.toLowerCase() === 'content-type')) {
        headers.push(['content-type', 'application/json']);
      }
      // Repeated names go out as repeated header lines, in the order given.
      const grouped = new Map();
      for (const [name, value] of headers) grouped.set(name, [...(grouped.get(name) ?? []), value]);
      for (const [name, values] of grouped) response.setHeader(name, values.length === 1 ? values[0] : values);
      response.setHeader('content-length', body.length);
      response.writeHead(answer.status ?? 200);
      response.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const timer = setTimeout(() => close(), lifetimeMs);
  timer.unref();

  let closed;
  function close() {
    closed ??= new Promise((resolve) => {
      clearTimeout(timer);
      server.closeAllConnections?.();
      server.close(() => {
        if (ownCa) ca.remove();
        resolve();
      });
    });
    return closed;
  }

  return {
    origin: `https://127.0.0.1:${server.address().port}`,
    caFile: ca.caFile,
    requests,
    tokens,
    answer(method, pathText, answer) {
      answers.set(`${method} ${pathText}`, answer);
    },
    reset() {
      requests.length = 0;
      answers.clear();
    },
    close,
  };
}
