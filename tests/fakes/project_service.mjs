// A fake project service for tests: the endpoints under /v1/student/ with the answer fields the
// program relies on, a record of every request, and scripted answers (any status or body, bodies
// that are not JSON, redirects, dropped connections, delays). It listens on 127.0.0.1 only, on a
// port of its own, and stops by itself after its lifetime or its request budget.
//
// As a module:
//   const service = await startProjectService({ tls: { key, cert } });   // tls optional
//   service.origin; service.requests; service.script({ path: '/v1/student/project', status: 500 });
//   await service.close();
// Studio options: { projects: { id: {name, …} }, platforms: [...], analytics, failPlatforms: { threads: 'why' } };
// at run time service.posts (projectId → posts), service.addMedia({…}), service.failPlatform(p, why),
// service.setAnalytics(report).
// Media options: { partSizeBytes, partDelayMs, plan, discardBodies } (plan(size) gives the start answer's
// { partSizeBytes, partCount } in place of the even split; discardBodies counts PUT bodies instead
// of keeping them, for benchmarks); a scripted answer with `chunks: n` sends its body in n pieces,
// one with `declare: n` announces n bytes, one with `stream: n` sends n bytes (Infinity: without end).
// From the command line (prints {"origin":…,"port":…} then one JSON line per request):
//   node tests/fakes/project_service.mjs [--lifetime-ms N] [--tls-key FILE --tls-cert FILE]

import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { pathToFileURL } from 'node:url';

const KEY_FORM = /^[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$/;

function json(status, value, headers = {}) {
  return { status, headers: { 'content-type': 'application/json', ...headers }, body: JSON.stringify(value) };
}

function failure(status, code, message = code) {
  return json(status, { error: { code, message } });
}

export async function startProjectService(options = {}) {
  const lifetimeMs = options.lifetimeMs ?? 60_000;
  const maxRequests = options.maxRequests ?? 2_000;
  const requests = [];
  const scripted = [];
  // Enrollment keys that join a project: key → project id. Other well-formed keys are refused
  // with enrollment_key_invalid unless `acceptAnyKey` is set.
  const keys = new Map(Object.entries(options.keys ?? { 'ABCD-EFGH-JKLM-NPQR': 'project-alpha' }));
  const acceptAnyKey = options.acceptAnyKey ?? true;
  const tokens = new Map(); // token → { projectId, deviceLabel }
  const posts = new Map(); // projectId → [post]
  const media = new Map(); // mediaId → { fileName, contentType, sizeBytes, parts: Map, bytes }
  let devices = 0;

  const project = (projectId) => ({
    name: `Project ${projectId}`,
    description: 'A fake project',
    starts_at: '2024-01-01T00:00:00Z',
    ends_at: '2099-12-31T00:00:00Z',
    ...(options.projects?.[projectId] ?? {}),
  });
  // Platforms whose delivery fails at the next approvals: platform → error message.
  const failingPlatforms = new Map(Object.entries(options.failPlatforms ?? {}));
  let analytics = options.analytics ?? { snapshots: [], suggestions: [] };

  function findPost(projectId, postId) {
    return (posts.get(projectId) ?? []).find((p) => p.id === postId);
  }

  // A post's status follows its targets once it has left the draft stage.
  function settleStatus(post) {
    const states = post.targets.map((t) => t.status);
    if (states.length === 0) return;
    if (states.every((s) => s === 'published')) post.status = 'published';
    else if (states.every((s) => s === 'failed')) post.status = 'failed';
    else if (states.includes('failed')) post.status = states.includes('published') ? 'partial' : 'failed';
    else if (states.every((s) => s === 'scheduled')) post.status = 'scheduled';
    else post.status = 'dispatching';
  }

  function touch(post) {
    post.current_revision += 1;
    post.updated_at = new Date().toISOString();
  }

  function sessionOf(request) {
    const auth = request.headers.authorization ?? '';
    const token = auth.startsWith('Bearer ') ? auth.slice(7) : null;
    return token !== null ? tokens.get(token) : undefined;
  }

  function route(method, path, request, body) {
    const url = new URL(path, 'http://fake');
    const parts = url.pathname.split('/').filter((p) => p !== '');
    if (parts[0] !== 'v1' || parts[1] !== 'student') return failure(404, 'not_found');
    const rest = parts.slice(2);
    const at = (...names) => rest.length === names.length && names.every((n, i) => n === '*' || n === rest[i]);

    if (method === 'POST' && at('join')) {
      let input;
      try {
        input = JSON.parse(body.toString('utf8'));
      } catch {
        return failure(400, 'invalid_request');
      }
      if (input.acceptedTerms !== true) return failure(400, 'terms_not_accepted');
      if (!['macos', 'windows'].includes(input.operatingSystem)) return failure(400, 'invalid_request');
      if (typeof input.key !== 'string' || !KEY_FORM.test(input.key)) return failure(400, 'enrollment_key_invalid');
      const projectId = keys.get(input.key) ?? (acceptAnyKey ? `project-${input.key.slice(0, 4).toLowerCase()}` : null);
      // A well-formed key the service does not know is an authentication failure.
      if (projectId === null) return failure(401, 'enrollment_key_invalid');
      const token = randomBytes(24).toString('base64url');
      devices += 1;
      const deviceLabel = `Device ${devices}`;
      tokens.set(token, { projectId, deviceLabel });
      return json(200, {
        session: { projectId, expiresAt: '2099-12-31T00:00:00Z', token },
        project: project(projectId),
        device: { anonymousLabel: deviceLabel },
      });
    }

    const session = sessionOf(request);
    if (session === undefined) return failure(401, 'session_invalid');
    const { projectId } = session;

    if (method === 'DELETE' && at('session')) {
      for (const [token, value] of tokens) if (value === session) tokens.delete(token);
      return json(200, { ok: true });
    }
    if (method === 'GET' && at('project')) {
      return json(200, {
        project: project(projectId),
        device: { anonymousLabel: session.deviceLabel },
        platforms: options.platforms ?? [
          { platform: 'facebook', connection_status: 'ready' },
          { platform: 'instagram', connection_status: 'ready' },
          { platform: 'threads', connection_status: 'pending' },
        ],
      });
    }
    if (method === 'GET' && at('posts')) return json(200, { posts: posts.get(projectId) ?? [] });
    if (method === 'POST' && at('posts')) {
      let input;
      try {
        input = JSON.parse(body.toString('utf8'));
      } catch {
        return failure(400, 'invalid_request');
      }
      const list = posts.get(projectId) ?? [];
      const post = {
        id: `post-${list.length + 1}`,
        title: input.title ?? null,
        common_caption: input.commonCaption ?? '',
        platforms: input.platforms ?? [],
        platform_overrides: input.platformOverrides ?? {},
        media_ids: input.mediaIds ?? [],
        status: 'draft',
        current_revision: 1,
        updated_at: new Date().toISOString(),
        scheduled_at_utc: null,
        targets: [],
      };
      list.push(post);
      posts.set(projectId, list);
      return json(201, post);
    }
    if (method === 'PUT' && at('posts', '*')) {
      const post = findPost(projectId, rest[1]);
      if (post === undefined) return json(200, { id: rest[1] });
      let input;
      try {
        input = JSON.parse(body.toString('utf8'));
      } catch {
        return failure(400, 'invalid_request');
      }
      if (post.status !== 'draft') return failure(409, 'post_not_editable');
      post.title = input.title ?? null;
      post.common_caption = input.commonCaption ?? '';
      post.platforms = input.platforms ?? [];
      post.platform_overrides = input.platformOverrides ?? {};
      post.media_ids = input.mediaIds ?? [];
      touch(post);
      return json(200, post);
    }
    if (method === 'POST' && at('posts', '*', 'approve')) {
      const post = findPost(projectId, rest[1]);
      if (post === undefined) return json(200, { id: rest[1], status: 'approved' });
      let input;
      try {
        input = JSON.parse(body.toString('utf8'));
      } catch {
        return failure(400, 'invalid_request');
      }
      const checks = input.confirmations ?? {};
      const keys = ['targetsAndContent', 'rightsAndConsent', 'privacyAndConfidentiality', 'prohibitedExpressions'];
      if (!keys.every((k) => checks[k] === true)) return failure(400, 'confirmations_required');
      if (post.platforms.includes('instagram') && post.media_ids.length === 0) {
        return failure(422, 'instagram_media_required');
      }
      const slot = input.scheduledAtUtc ?? null;
      if (slot !== null) {
        const when = new Date(slot);
        if (Number.isNaN(when.getTime()) || when.getUTCSeconds() !== 0 || when.getUTCMilliseconds() !== 0 || when.getUTCMinutes() % 30 !== 0) {
          return failure(422, 'invalid_schedule_slot', 'slots are on the hour or half hour');
        }
        const { starts_at: starts, ends_at: ends } = project(projectId);
        if (when < new Date(starts) || when > new Date(ends)) return failure(422, 'schedule_outside_project');
      }
      post.scheduled_at_utc = slot;
      post.targets = post.platforms.map((platform) =>
        failingPlatforms.has(platform)
          ? { platform, status: 'failed', lastErrorMessage: failingPlatforms.get(platform) }
          : { platform, status: slot === null ? 'published' : 'scheduled' },
      );
      post.status = 'approved';
      settleStatus(post);
      touch(post);
      return json(200, post);
    }
    if (method === 'POST' && at('posts', '*', 'retry')) {
      const post = findPost(projectId, rest[1]);
      if (post === undefined) return json(200, { id: rest[1] });
      let input;
      try {
        input = JSON.parse(body.toString('utf8'));
      } catch {
        return failure(400, 'invalid_request');
      }
      const target = post.targets.find((t) => t.platform === input.platform);
      if (target === undefined || target.status !== 'failed') return failure(409, 'target_not_failed');
      failingPlatforms.delete(input.platform);
      target.status = post.scheduled_at_utc === null ? 'published' : 'scheduled';
      delete target.lastErrorMessage;
      settleStatus(post);
      touch(post);
      return json(200, post);
    }
    if (method === 'GET' && at('media')) {
      const list = [...media.entries()]
        .filter(([, m]) => m.projectId === projectId && m.bytes !== null)
        .map(([id, m]) => ({ id, fileName: m.fileName, contentType: m.contentType, sizeBytes: m.sizeBytes, source: m.source ?? 'upload' }));
      return json(200, { media: list });
    }
    if (method === 'GET' && at('analytics')) return json(200, analytics);
    if (method === 'POST' && at('media', '*', 'multipart')) {
      const size = Number(request.headers['x-content-length']);
      if (!Number.isInteger(size) || size <= 0) return failure(400, 'invalid_request');
      const sha256 = request.headers['x-content-sha256'] ?? '';
      if (!/^[0-9a-f]{64}$/.test(sha256)) return failure(400, 'invalid_checksum');
      // The same bytes already finished in this project: the device sends nothing more.
      for (const [id, m] of media) {
        if (m.projectId === projectId && m.bytes !== null && m.sha256 === sha256 && m.sizeBytes === size) {
          return json(200, { id, uploadId: null, partSizeBytes: 0, partCount: 0, alreadyUploaded: true });
        }
      }
      const partSizeBytes = options.partSizeBytes ?? 5 * 1024 * 1024;
      const uploadId = `upload-${randomBytes(6).toString('hex')}`;
      media.set(rest[1], {
        projectId,
        uploadId,
        fileName: decodeURIComponent(request.headers['x-file-name'] ?? ''),
        contentType: request.headers['content-type'] ?? '',
        sha256: request.headers['x-content-sha256'] ?? '',
        sizeBytes: size,
        parts: new Map(),
        bytes: null,
      });
      // `plan(size)` lets a test hand out a plan of its own ({ partSizeBytes, partCount }).
      const plan = options.plan?.(size) ?? { partSizeBytes, partCount: Math.ceil(size / partSizeBytes) };
      return json(200, { id: rest[1], uploadId, ...plan, alreadyUploaded: false });
    }
    if (method === 'PUT' && at('media', '*', 'multipart', '*', 'parts', '*')) {
      const item = media.get(rest[1]);
      if (item === undefined || item.uploadId !== rest[3]) return failure(404, 'upload_not_found');
      const partNumber = Number(rest[5]);
      if (Number(request.headers['x-content-length']) !== request.bodyLength) return failure(400, 'part_length_mismatch');
      const etag = options.discardBodies ? `part-${partNumber}-${request.bodyLength}` : createHash('md5').update(body).digest('hex');
      item.parts.set(partNumber, { body, etag });
      // `partDelayMs` holds each part's answer back, so an upload lasts long enough to be watched.
      return { ...json(200, { partNumber, etag }), delayMs: options.partDelayMs ?? 0 };
    }
    if (method === 'POST' && at('media', '*', 'multipart', '*', 'complete')) {
      const item = media.get(rest[1]);
      if (item === undefined || item.uploadId !== rest[3]) return failure(404, 'upload_not_found');
      let input;
      try {
        input = JSON.parse(body.toString('utf8'));
      } catch {
        return failure(400, 'invalid_request');
      }
      if (!Array.isArray(input.parts)) return failure(400, 'invalid_request');
      const listed = input.parts.map((p) => [p.partNumber, item.parts.get(p.partNumber)?.etag === p.etag]);
      if (listed.length !== item.parts.size || listed.some(([, known]) => !known)) return failure(400, 'parts_mismatch');
      const ordered = [...item.parts.entries()].sort((a, b) => a[0] - b[0]).map(([, p]) => p.body);
      const bytes = Buffer.concat(ordered);
      if (!options.discardBodies) {
        if (bytes.length !== item.sizeBytes) return failure(400, 'size_mismatch');
        if (createHash('sha256').update(bytes).digest('hex') !== item.sha256) return failure(400, 'checksum_mismatch');
      }
      item.bytes = bytes;
      item.completed = input;
      return json(200, { id: rest[1] });
    }
    if (method === 'GET' && at('media', '*', 'download')) {
      const item = media.get(decodeURIComponent(rest[1]));
      if (item === undefined || item.bytes === null) return failure(404, 'media_not_found');
      return { status: 200, headers: { 'content-type': item.contentType }, body: item.bytes };
    }
    return failure(404, 'not_found');
  }

  // The first scripted answer whose method and path match (exact path, or a RegExp) is used once.
  function takeScripted(method, path) {
    const index = scripted.findIndex(
      (s) =>
        (s.method === undefined || s.method === method) &&
        (s.path === undefined || (s.path instanceof RegExp ? s.path.test(path) : s.path === path.split('?')[0])),
    );
    if (index < 0) return null;
    const [answer] = scripted.splice(index, 1);
    return answer;
  }

  const sockets = new Set();
  const handler = (request, response) => {
    const chunks = [];
    let length = 0;
    // discardBodies (benchmarks): PUT bodies (the media parts) are counted, not kept.
    const keep = !(options.discardBodies && request.method === 'PUT');
    request.on('data', (c) => {
      length += c.length;
      if (keep) chunks.push(c);
    });
    request.on('end', async () => {
      const body = Buffer.concat(chunks);
      request.bodyLength = length;
      const headers = [];
      for (let i = 0; i < request.rawHeaders.length; i += 2) {
        headers.push([request.rawHeaders[i], request.rawHeaders[i + 1]]);
      }
      const record = { method: request.method, path: request.url, headers, body };
      requests.push(record);
      options.onRequest?.(record);
      if (requests.length >= maxRequests) setImmediate(() => stop());

      const answer = takeScripted(request.method, request.url) ?? route(request.method, request.url, request, body);
      if (answer.delayMs) await new Promise((r) => setTimeout(r, answer.delayMs));
      if (answer.drop === 'before-head') {
        request.socket.destroy();
        return;
      }
      let payload = answer.body ?? '';
      if (typeof payload === 'object' && !Buffer.isBuffer(payload)) payload = JSON.stringify(payload);
      const bytes = Buffer.isBuffer(payload) ? payload : Buffer.from(payload, 'utf8');
      const outHeaders = { ...(answer.headers ?? {}) };
      if (answer.redirect) outHeaders.location = answer.redirect;
      if (answer.drop === 'inside-body') {
        // Announce more than is sent, then cut the connection.
        response.writeHead(answer.status ?? 200, { ...outHeaders, 'content-length': String(bytes.length + 100) });
        response.write(bytes);
        setTimeout(() => request.socket.destroy(), 50);
        return;
      }
      if (answer.declare !== undefined || answer.stream !== undefined) {
        // `declare`: the Content-Length announced (else the body is chunked); `stream`: the bytes
        // sent, 1 MiB a piece for as long as the client takes them (Infinity: without end; none:
        // the head alone, and the connection held). `answer.sent` counts the bytes handed over.
        const announced = answer.declare === undefined ? {} : { 'content-length': String(answer.declare) };
        response.writeHead(answer.status ?? 200, { ...outHeaders, ...announced });
        response.flushHeaders();
        const piece = Buffer.alloc(1 << 20, 0x61);
        const total = answer.stream ?? 0;
        answer.sent = 0;
        const more = () => {
          let room = true;
          while (room && answer.sent < total && !response.destroyed) {
            const size = Math.min(piece.length, total - answer.sent);
            answer.sent += size;
            room = response.write(size === piece.length ? piece : piece.subarray(0, size));
          }
          if (answer.sent >= total && total > 0 && !response.writableEnded) response.end();
        };
        response.on('drain', more);
        more();
        return;
      }
      if (answer.rawHeaders) {
        // Header values node would refuse to send (bytes above 0x7E) are written raw.
        let head = `HTTP/1.1 ${answer.status ?? 200} X\r\ncontent-length: ${bytes.length}\r\nconnection: close\r\n`;
        for (const [name, value] of answer.rawHeaders) head += `${name}: ${value}\r\n`;
        request.socket.end(Buffer.concat([Buffer.from(head + '\r\n', 'latin1'), bytes]));
        return;
      }
      outHeaders['content-length'] = String(bytes.length);
      response.writeHead(answer.status ?? 200, outHeaders);
      if (answer.chunks) {
        // The body in `chunks` pieces, each flushed on its own, so the client reads many.
        const step = Math.max(1, Math.ceil(bytes.length / answer.chunks));
        for (let at = 0; at < bytes.length; at += step) {
          response.write(bytes.subarray(at, at + step));
          await new Promise((r) => setTimeout(r, answer.chunkDelayMs ?? 2));
        }
        response.end();
        return;
      }
      response.end(bytes);
    });
  };

  const server = options.tls ? https.createServer({ key: options.tls.key, cert: options.tls.cert }, handler) : http.createServer(handler);
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  const tlsFailures = [];
  server.on('tlsClientError', (error) => tlsFailures.push(error.message));

  let stopped = null;
  const stop = () => {
    if (stopped === null) {
      stopped = new Promise((resolve) => server.close(() => resolve()));
      for (const socket of sockets) socket.destroy();
      clearTimeout(lifetime);
    }
    return stopped;
  };
  const lifetime = setTimeout(stop, lifetimeMs);
  lifetime.unref();

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    port,
    origin: `${options.tls ? 'https' : 'http'}://127.0.0.1:${port}`,
    requests,
    tlsFailures,
    tokens,
    posts,
    media, // mediaId → { projectId, uploadId, fileName, contentType, sha256, sizeBytes, parts, bytes, completed }
    // Delivery to `platform` fails at the next approvals, until a resend of it.
    failPlatform(platform, message) {
      failingPlatforms.set(platform, message);
    },
    setAnalytics(report) {
      analytics = report;
    },
    // A finished medium of `projectId`, as the company's own materials are.
    addMedia({ projectId, id, fileName, contentType, bytes, source = 'company' }) {
      media.set(id, { projectId, uploadId: null, fileName, contentType, sha256: '', sizeBytes: bytes.length, parts: new Map(), bytes, source });
    },
    script(...answers) {
      scripted.push(...answers);
    },
    close: stop,
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const args = process.argv.slice(2);
  const option = (name) => {
    const at = args.indexOf(name);
    return at >= 0 ? args[at + 1] : undefined;
  };
  const tlsKey = option('--tls-key');
  const tlsCert = option('--tls-cert');
  const service = await startProjectService({
    lifetimeMs: Number(option('--lifetime-ms') ?? 60_000),
    tls: tlsKey && tlsCert ? { key: readFileSync(tlsKey), cert: readFileSync(tlsCert) } : undefined,
    onRequest: (r) =>
      console.log(JSON.stringify({ method: r.method, path: r.path, headers: r.headers, body: r.body.toString('base64') })),
  });
  console.log(JSON.stringify({ origin: service.origin, port: service.port }));
  // The lifetime timer is unref'd for in-process use; from the command line it ends the process.
  setTimeout(() => service.close().then(() => process.exit(0)), Number(option('--lifetime-ms') ?? 60_000));
}
