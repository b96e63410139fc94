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
//   fake.answer('PUT', /^\/v1\/items\/([^/]+)$/, (request, match) => ({ status: 200, json: { id: match[1] } }));
//   const uploads = fake.acceptTeacherUploads('norbia', { chunkSizeBytes: 5 * 1024 * 1024 });
//   await fake.close();
//
// An answer: { status, headers: [[name, value]...] (repeats allowed), body (Buffer or string), json }.
// With `pace: { bytes, ms }` the body goes `bytes` at a time every `ms` milliseconds (default 16384
// every 20 ms); with `cutAfter: n` as well, it announces the whole body's length but sends only
// its first n bytes, and then the connection is destroyed: an upstream that is slow and then
// closes early. A paced answer's record tells how many body bytes went (`sent`) and, once the
// exchange is over, whether the client left before the body was all sent (`left`).
// A path given as a RegExp matches the whole path; exact paths are tried first, then the patterns
// in the order given, and the function also receives the match.
// Without one, GET /v1/session answers 200 for a bearer token in `tokens` and 401 otherwise, and
// any other path answers 404 with a JSON error body. Every answer but the session check requires
// a known bearer token (401 otherwise).

import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { listenForAWhile } from './loopback.mjs';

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
  const patterns = []; // { method, pattern, answer }

  const bearer = (request) => {
    const value = request.headers.authorization ?? '';
    return value.startsWith('Bearer ') ? value.slice('Bearer '.length) : null;
  };

  function answerFor(record, request) {
    const programmed = answers.get(`${record.method} ${record.path}`);
    if (programmed !== undefined) return typeof programmed === 'function' ? programmed(record) : programmed;
    for (const { method, pattern, answer } of patterns) {
      const match = method === record.method ? pattern.exec(record.path) : null;
      if (match) return typeof answer === 'function' ? answer(record, match) : answer;
    }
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
      if (answer.cutAfter === undefined && answer.pace === undefined) {
        response.end(body);
        return;
      }
      const piece = answer.pace?.bytes ?? 16384;
      const every = answer.pace?.ms ?? 20;
      const until = answer.cutAfter ?? body.length;
      record.sent = 0;
      response.on('close', () => {
        record.left = answer.cutAfter === undefined && !response.writableFinished;
      });
      const next = () => {
        if (response.destroyed) return;
        if (record.sent >= until) {
          if (answer.cutAfter === undefined) response.end();
          else response.socket?.destroy();
          return;
        }
        const end = Math.min(until, record.sent + piece);
        response.write(body.subarray(record.sent, end));
        record.sent = end;
        setTimeout(next, every);
      };
      next();
    });
  });
  const { port, close } = await listenForAWhile(server, {
    lifetimeMs,
    endConnections: () => server.closeAllConnections?.(),
    onClosed: () => {
      if (ownCa) ca.remove();
    },
  });

  return {
    origin: `https://127.0.0.1:${port}`,
    caFile: ca.caFile,
    requests,
    tokens,
    answer(method, pathText, answer) {
      if (pathText instanceof RegExp) patterns.push({ method, pattern: pathText, answer });
      else answers.set(`${method} ${pathText}`, answer);
    },
    acceptTeacherUploads(slug, uploadOptions) {
      return acceptTeacherUploads(this, slug, uploadOptions);
    },
    reset() {
      requests.length = 0;
      answers.clear();
      patterns.length = 0;
    },
    close,
  };
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const escapeForPattern = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The orchestrator's side of a chunked teacher-video upload for one account: a start that hands
// out an upload id and the part size, the parts, the completion and the cancel. It checks what a
// real service must be able to rely on and refuses the step that breaks it (400, with a message
// naming the fault): parts arrive in order from 1 with no gap or repeat, every part but the last
// is exactly the part size, the last is not larger, the parts add up to the size declared at the
// start, and the completion lists each part's answer in order. The bytes are kept (up to
// `maxBytes` an upload) so a test can compare them with the file it chose. Setting `failPart` on
// the options object (read at each part) makes that part number fail once with a 503, as a
// service whose storage is briefly away.
//
//   const options = { chunkSizeBytes, onComplete(upload) {} };
//   const uploads = acceptTeacherUploads(fake, 'norbia', options);
//   options.failPart = 2;
//   uploads[0]  // { id, start: {accountType, contentType, fileName, sizeBytes}, parts: [{partNumber, size, sha256}],
//               //   bytes: Buffer, completed, cancelled, faults: [text] }
export function acceptTeacherUploads(fake, slug, options = {}) {
  const { chunkSizeBytes, maxBytes = 64 * 1024 * 1024, onComplete } = options;
  const uploads = [];
  const base = `/v1/accounts/${encodeURIComponent(slug)}/template/teacher-video/uploads`;
  const refuse = (upload, message) => {
    upload?.faults.push(message);
    return { status: 400, json: { error: 'invalid_upload', message } };
  };
  const find = (id) => uploads.find((upload) => upload.id === decodeURIComponent(id));
  const pattern = (suffix) => new RegExp(`^${escapeForPattern(base)}/([^/]+)${suffix}$`);

  fake.answer('POST', base, (request) => {
    let start;
    try {
      start = JSON.parse(request.body.toString('utf8'));
    } catch {
      return refuse(undefined, 'the start body is not JSON');
    }
    if (!Number.isSafeInteger(start?.sizeBytes) || start.sizeBytes <= 0) return refuse(undefined, 'sizeBytes must be a positive integer');
    if (start.sizeBytes > maxBytes) return refuse(undefined, `sizeBytes ${start.sizeBytes} is over this fake's limit`);
    const upload = { id: `upload-${uploads.length + 1}`, start, parts: [], chunks: [], bytes: Buffer.alloc(0), completed: false, cancelled: false, faults: [] };
    uploads.push(upload);
    return { status: 200, json: { uploadId: upload.id, chunkSizeBytes } };
  });

  fake.answer('PUT', pattern('/parts/(\\d+)'), (request, match) => {
    const upload = find(match[1]);
    if (!upload) return { status: 404, json: { error: 'upload_missing', message: `no upload ${match[1]}` } };
    if (upload.completed || upload.cancelled) return refuse(upload, `part after the upload ended`);
    const partNumber = Number(match[2]);
    if (options.failPart === partNumber) {
      options.failPart = undefined;
      return { status: 503, json: { error: 'storage_unavailable', message: '保存先が一時的に利用できません。' } };
    }
    const expected = upload.parts.length + 1;
    if (partNumber !== expected) return refuse(upload, `part ${partNumber} arrived where part ${expected} was due`);
    const contentType = request.headers.find(([name]) => name.toLowerCase() === 'content-type')?.[1];
    if (contentType !== 'application/octet-stream') return refuse(upload, `part ${partNumber} has content type ${contentType}`);
    const received = upload.parts.reduce((sum, part) => sum + part.size, 0);
    const remaining = upload.start.sizeBytes - received;
    const size = request.body.length;
    const due = Math.min(chunkSizeBytes, remaining);
    if (size !== due) return refuse(upload, `part ${partNumber} has ${size} bytes where ${due} were due`);
    const part = { partNumber, size, sha256: sha256(request.body) };
    upload.parts.push(part);
    upload.chunks.push(request.body);
    return { status: 200, json: { partNumber, etag: part.sha256 } };
  });

  fake.answer('POST', pattern('/complete'), (request, match) => {
    const upload = find(match[1]);
    if (!upload) return { status: 404, json: { error: 'upload_missing', message: `no upload ${match[1]}` } };
    const received = upload.parts.reduce((sum, part) => sum + part.size, 0);
    if (received !== upload.start.sizeBytes) return refuse(upload, `completed with ${received} of ${upload.start.sizeBytes} bytes`);
    let listed;
    try {
      listed = JSON.parse(request.body.toString('utf8')).parts;
    } catch {
      return refuse(upload, 'the completion body is not JSON');
    }
    const answers = upload.parts.map(({ partNumber, sha256: etag }) => ({ partNumber, etag }));
    if (JSON.stringify(listed) !== JSON.stringify(answers)) return refuse(upload, 'the completion does not list the part answers in order');
    upload.completed = true;
    upload.bytes = Buffer.concat(upload.chunks);
    upload.chunks = [];
    return onComplete?.(upload) ?? { status: 200, json: { templateVersionId: `${upload.id}-version` } };
  });

  fake.answer('DELETE', pattern(''), (request, match) => {
    const upload = find(match[1]);
    if (!upload) return { status: 404, json: { error: 'upload_missing', message: `no upload ${match[1]}` } };
    upload.cancelled = true;
    upload.chunks = [];
    return { status: 204, body: '' };
  });
  return uploads;
}
