// Project media end to end: tolmira-dispatch uploading to and downloading from the fake project
// service, with the session list in the private test keyring. Fixtures are made at test time.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import {
  appendFileSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  truncateSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { startProjectService } from '../fakes/project_service.mjs';
import { SESSIONS_ACCOUNT, SESSIONS_SERVICE, inTestSession, startDispatch } from './dispatch.mjs';
import { startPrivateKeyring } from './keyring.mjs';
import { cutShort, emptyReply } from '../fakes/transfer_failures.mjs';

const skip = inTestSession ? false : 'needs tests/integration/run.sh (private keyring) and build/tolmira-dispatch';
const PROJECT = 'project-alpha';
const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082', 'hex');
const header = (record, name) => record.headers.filter(([n]) => n.toLowerCase() === name).map(([, v]) => v);
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

let dir;
let service;
let dispatch;
// A bus and keyring of this file's own: node runs test files side by side, and the other project
// service tests change the same session item.
let keyring;
let privateEnv;

function clearStoredSessions() {
  spawnSync('secret-tool', ['clear', 'service', SESSIONS_SERVICE, 'account', SESSIONS_ACCOUNT], { env: privateEnv });
}

before(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'tolmira-media-'));
  if (inTestSession) {
    keyring = await startPrivateKeyring(dir);
    privateEnv = keyring.env;
  }
});
after(async () => {
  await keyring?.close();
  rmSync(dir, { recursive: true, force: true });
});
afterEach(async () => {
  await dispatch?.close();
  await service?.close();
  dispatch = undefined;
  service = undefined;
});

async function joined(options = {}) {
  clearStoredSessions();
  service = await startProjectService({ lifetimeMs: 90_000, ...options });
  dispatch = startDispatch({ ...privateEnv, TOLMIRA_PROJECT_API_ORIGIN: service.origin });
  const answer = await dispatch.call('tolmira_join_project', {
    key: 'ABCD-EFGH-JKLM-NPQR',
    operatingSystem: 'macos',
    appVersion: '1.0.0',
    termsVersion: '1',
  });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  service.requests.length = 0;
}

function fixture(name, bytes) {
  const file = path.join(dir, name);
  writeFileSync(file, bytes);
  return file;
}

const upload = (filePath, mediaId = randomBytes(8).toString('hex'), projectId = PROJECT) =>
  dispatch.call('tolmira_upload_project_media', { projectId, mediaId, filePath }, 60_000);
const download = (mediaId, outputPath, projectId = PROJECT) =>
  dispatch.call('tolmira_download_project_media', { projectId, mediaId, outputPath }, 60_000);

describe('uploading', { skip }, () => {
  test('an image in one part: headers, checksum, completion body and result', async () => {
    await joined();
    const file = fixture('写真 1.png', PNG);
    const answer = await upload(file, 'media-1');
    assert.deepEqual(answer, {
      ok: true,
      value: { id: 'media-1', fileName: '写真 1.png', contentType: 'image/png', sizeBytes: PNG.length },
    });
    const [start, part, complete] = service.requests;
    assert.equal(service.requests.length, 3);
    assert.deepEqual([start.method, start.path], ['POST', '/v1/student/media/media-1/multipart']);
    assert.deepEqual(
      start.headers.filter(([n]) => n.startsWith('x-') || n === 'content-type'),
      [
        ['x-content-sha256', sha256(PNG)],
        ['x-content-length', String(PNG.length)],
        ['x-file-name', '%E5%86%99%E7%9C%9F%201.png'],
        ['content-type', 'image/png'],
      ],
    );
    assert.deepEqual(header(start, 'content-length'), [], 'the start request has no body');
    assert.match(header(start, 'authorization')[0], /^Bearer .+/);

    const { uploadId } = service.media.get('media-1');
    assert.deepEqual([part.method, part.path], ['PUT', `/v1/student/media/media-1/multipart/${uploadId}/parts/1`]);
    assert.deepEqual(header(part, 'x-content-length'), [String(PNG.length)]);
    assert.deepEqual(part.body, PNG);

    assert.equal(complete.path, `/v1/student/media/media-1/multipart/${uploadId}/complete`);
    assert.deepEqual(header(complete, 'content-type'), ['application/json']);
    const etag = createHash('md5').update(PNG).digest('hex');
    assert.equal(complete.body.toString(), `{"parts":[{"etag":"${etag}","partNumber":1}]}`);
    assert.deepEqual(service.media.get('media-1').bytes, PNG);
  });

  test('a video in many parts, read one after another', async () => {
    const PART = 2048;
    await joined({ partSizeBytes: PART });
    const file = path.join(dir, 'clip.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=15', '-t', '2',
      '-pix_fmt', 'yuv420p', file]);
    const bytes = readFileSync(file);
    const parts = Math.ceil(bytes.length / PART);
    assert.ok(parts >= 3, `fixture of ${bytes.length} bytes`);
    const answer = await upload(file, 'clip');
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.value.contentType, 'video/mp4');
    const sent = service.requests.filter((r) => r.method === 'PUT');
    assert.deepEqual(sent.map((r) => Number(r.path.split('/').at(-1))), Array.from({ length: parts }, (_, i) => i + 1));
    assert.deepEqual(sent.map((r) => r.body.length), sent.map((_, i) => (i < parts - 1 ? PART : bytes.length - PART * (parts - 1))));
    assert.deepEqual(JSON.parse(service.requests.at(-1).body).parts.map((p) => p.partNumber), sent.map((_, i) => i + 1));
    assert.deepEqual(service.media.get('clip').bytes, bytes, 'the service checked size and checksum');
  });

  test('the same bytes again are already uploaded: one request, the first id', async () => {
    await joined();
    const file = fixture('again.png', PNG);
    assert.equal((await upload(file, 'first')).ok, true);
    service.requests.length = 0;
    const answer = await upload(file, 'second');
    assert.deepEqual(answer.value, { id: 'first', fileName: 'again.png', contentType: 'image/png', sizeBytes: PNG.length });
    assert.deepEqual(service.requests.map((r) => r.path), ['/v1/student/media/second/multipart']);
  });

  test('each failing step ends the upload with its code and sends nothing more', async () => {
    await joined({ partSizeBytes: 40 });
    const file = fixture('steps.png', Buffer.concat([PNG, randomBytes(20)])); // 3 parts
    const start = { method: 'POST', path: /\/multipart$/ };
    const part = (n) => ({ method: 'PUT', path: new RegExp(`/parts/${n}$`) });
    const complete = { method: 'POST', path: /\/complete$/ };
    const cases = [
      [[{ ...start, status: 507, body: { error: { code: 'project_storage_limit_reached' } } }], 'project_storage_limit_reached', 1],
      [[{ ...start, status: 503, body: 'busy' }], 'tolmira_media_start_failed', 1],
      [[{ ...start, status: 200, body: { id: 'x', uploadId: 'u', partSizeBytes: 40 } }],
        'tolmira_media_start_failed: missing field `partCount` at line 1 column 44', 1],
      [[{ ...start, status: 200, body: { id: 'x', uploadId: 'u', partSizeBytes: -1, partCount: 1, alreadyUploaded: false } }],
        'tolmira_media_start_failed: invalid value: integer `-1`, expected u64 at line 1 column 43', 1],
      [[{ ...start, status: 200, body: { id: 'x', uploadId: null, partSizeBytes: 40, partCount: 3, alreadyUploaded: false } }],
        'tolmira_media_upload_id_missing', 1],
      [[{ ...part(2), status: 500, body: { error: { code: 'part_rejected' } } }], 'part_rejected', 3],
      [[{ ...part(1), status: 502, body: '' }], 'tolmira_media_part_failed', 2],
      [[{ ...part(1), status: 200, body: '[1]' }],
        'tolmira_media_part_failed: invalid length 1, expected struct UploadedPart with 2 elements at line 1 column 3', 2],
      [[{ ...part(3), drop: 'before-head' }], `tolmira_project_api_request_failed: ${emptyReply}`, 4],
      [[{ ...complete, status: 200, body: '' }], 'tolmira_media_complete_failed: EOF while parsing a value at line 1 column 0', 5],
      [[{ ...complete, status: 409, body: { error: { code: 'upload_expired' } } }], 'upload_expired', 5],
    ];
    for (const [answers, expected, requestCount] of cases) {
      service.requests.length = 0;
      service.script(...answers);
      const answer = await upload(file);
      assert.equal(answer.ok, false, JSON.stringify(answers));
      assert.equal(answer.error, expected);
      assert.equal(service.requests.length, requestCount, `${JSON.stringify(answers)}: ${service.requests.map((r) => r.path)}`);
    }
  });

  test('the plan is followed as given: no part, one part of any size, an empty last part, three parts of a split file', async () => {
    let plan = () => undefined;
    await joined({ plan: (size) => plan(size) });
    // New bytes for every case: the fake answers a repeated file as already uploaded.
    let bytes;
    let file;
    const fresh = (extra = 30) => {
      bytes = Buffer.concat([PNG, randomBytes(extra)]);
      file = fixture('plan.png', bytes);
    };
    const puts = () => service.requests.filter((r) => r.method === 'PUT');
    const completes = () => service.requests.filter((r) => r.path.endsWith('/complete'));

    // N = 0: no part, then the completion with an empty list (the fake then finds no bytes).
    fresh();
    service.requests.length = 0;
    plan = () => ({ partSizeBytes: 40, partCount: 0 });
    assert.deepEqual(await upload(file, 'none'), { ok: false, error: 'size_mismatch' });
    assert.equal(puts().length, 0);
    assert.equal(completes()[0].body.toString(), '{"parts":[]}');

    // N = 1: the whole file in one part, whatever the part size says.
    fresh();
    service.requests.length = 0;
    plan = () => ({ partSizeBytes: 1, partCount: 1 });
    assert.equal((await upload(file, 'one')).ok, true);
    assert.deepEqual(puts().map((r) => r.body.length), [bytes.length]);
    assert.deepEqual(service.media.get('one').bytes, bytes);

    // P x (N - 1) = S: the last part is empty.
    fresh();
    service.requests.length = 0;
    plan = (size) => ({ partSizeBytes: size / 2, partCount: 3 });
    assert.equal(bytes.length % 2, 0);
    assert.equal((await upload(file, 'even')).ok, true);
    assert.deepEqual(puts().map((r) => r.body.length), [bytes.length / 2, bytes.length / 2, 0]);
    assert.deepEqual(service.media.get('even').bytes, bytes);

    // S = 10,485,761 in parts of 5 MiB: two full parts and one byte.
    fresh(10_485_761 - PNG.length);
    service.requests.length = 0;
    plan = () => ({ partSizeBytes: 5_242_880, partCount: 3 });
    assert.equal((await upload(file, 'split')).ok, true);
    assert.deepEqual(puts().map((r) => r.body.length), [5_242_880, 5_242_880, 1]);
    assert.deepEqual(service.media.get('split').bytes, bytes);
  });

  test('a plan whose parts the file cannot fill is refused before any part is sent', async () => {
    let plan = () => undefined;
    await joined({ plan: (size) => plan(size) });
    const cases = [
      ['several parts of nothing', () => ({ partSizeBytes: 0, partCount: 3 })],
      ['four billion empty parts', () => ({ partSizeBytes: 0, partCount: 4_000_000_000 })],
      ['earlier parts past the end', (size) => ({ partSizeBytes: Math.ceil(size * 0.6), partCount: 3 })],
      ['one part past the end before the last', (size) => ({ partSizeBytes: size + 1, partCount: 2 })],
      ['parts far past the end', () => ({ partSizeBytes: 2 ** 53, partCount: 5 })],
      ['parts whose places pass 64 bits', () => ({ partSizeBytes: 2 ** 53, partCount: 2 ** 53 })],
    ];
    for (const [index, [name, given]] of cases.entries()) {
      const bytes = Buffer.concat([PNG, randomBytes(30)]);
      const file = fixture('refused.png', bytes);
      plan = given;
      const { partSizeBytes, partCount } = given(bytes.length);
      service.requests.length = 0;
      assert.deepEqual(
        await upload(file, `refused-${index}`),
        {
          ok: false,
          error: `tolmira_media_start_failed: the plan of ${partCount} parts of ${partSizeBytes} bytes cannot be read from a file of ${bytes.length} bytes`,
        },
        name,
      );
      assert.deepEqual(service.requests.map((r) => r.method), ['POST'], `${name}: only the start request reaches the service`);
    }
  });

  test('one part larger than any buffer the upload keeps is streamed whole', async () => {
    await joined({ plan: (size) => ({ partSizeBytes: size, partCount: 1 }) });
    const file = fixture('large.mov', '');
    truncateSync(file, 80 * 1024 * 1024); // zeros: the extension decides the type
    const answer = await upload(file, 'large');
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const [part] = service.requests.filter((r) => r.method === 'PUT');
    assert.deepEqual(header(part, 'x-content-length'), [String(80 * 1024 * 1024)]);
    assert.equal(service.media.get('large').bytes.length, 80 * 1024 * 1024);
  });

  test('part answers are echoed in the completion as received', async () => {
    await joined({ partSizeBytes: 40 });
    const file = fixture('echo.png', Buffer.concat([PNG, randomBytes(5)])); // 2 parts
    service.script(
      { method: 'PUT', path: /\/parts\/1$/, status: 200, body: { etag: 'b', partNumber: 7, extra: true } },
      { method: 'PUT', path: /\/parts\/2$/, status: 201, body: [2, 'a"\\'] },
      { method: 'POST', path: /\/complete$/, status: 200, body: '{"ok": [1]}' },
    );
    const answer = await upload(file, 'echo');
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(service.requests.at(-1).body.toString(), '{"parts":[{"etag":"b","partNumber":7},{"etag":"a\\"\\\\","partNumber":2}]}');
  });

  test('files the upload refuses before any request', async () => {
    await joined();
    const empty = fixture('empty.png', '');
    const tooLarge = fixture('huge.mp4', '');
    truncateSync(tooLarge, 2 ** 31 + 1); // sparse
    const pdf = fixture('report.jpg', '%PDF-1.7\n1 0 obj\n');
    const text = fixture('notes.gif', 'hello');
    symlinkSync(path.join(dir, 'nowhere.png'), path.join(dir, 'dangling.png'));
    mkdirSync(path.join(dir, 'folder.png'), { recursive: true });
    const cases = [
      [empty, 'tolmira_media_file_size_invalid'],
      [tooLarge, 'tolmira_media_file_size_invalid'],
      [path.join(dir, 'folder.png'), 'tolmira_media_file_size_invalid'],
      [path.join(dir, 'missing.png'), 'tolmira_media_file_unavailable: No such file or directory (os error 2)'],
      [path.join(dir, 'dangling.png'), 'tolmira_media_file_unavailable: No such file or directory (os error 2)'],
      [pdf, 'tolmira_media_type_unsupported'],
      [text, 'tolmira_media_type_unsupported'],
    ];
    for (const [file, error] of cases) assert.deepEqual(await upload(file), { ok: false, error }, file);
    for (const mediaId of ['../other', 'a/b', 'a?b', '%2e%2e', '..']) {
      assert.deepEqual(await upload(fixture('ok.png', PNG), mediaId), { ok: false, error: 'tolmira_project_api_path_not_allowed' }, mediaId);
    }
    assert.deepEqual(await upload(fixture('ok.png', PNG), 'm', 'not-joined'), { ok: false, error: 'tolmira_project_session_missing' });
    assert.equal(service.requests.length, 0);
  });

  test('a file of exactly 2 GiB is hashed and announced', async () => {
    await joined();
    const file = fixture('limit.mov', '');
    truncateSync(file, 2 ** 31); // sparse: zeros, not recognised, so the extension decides
    service.script({ method: 'POST', path: /\/multipart$/, status: 507, body: { error: { code: 'project_storage_limit_reached' } } });
    assert.deepEqual(await upload(file), { ok: false, error: 'project_storage_limit_reached' });
    const [start] = service.requests;
    assert.deepEqual(header(start, 'x-content-length'), [String(2 ** 31)]);
    assert.deepEqual(header(start, 'content-type'), ['video/quicktime']);
    const zeros = createHash('sha256');
    const block = Buffer.alloc(1 << 24);
    for (let i = 0; i < 2 ** 31 / block.length; i += 1) zeros.update(block);
    assert.deepEqual(header(start, 'x-content-sha256'), [zeros.digest('hex')]);
  });

  test('an unrecognised file named .MOV goes as QuickTime; a symbolic link sends its target', async () => {
    await joined();
    const bytes = Buffer.concat([Buffer.from([1, 2, 3, 4]), randomBytes(100)]);
    const file = fixture('CLIP.MOV', bytes);
    symlinkSync(file, path.join(dir, 'link.MOV'));
    const answer = await upload(path.join(dir, 'link.MOV'), 'mov');
    assert.deepEqual(answer.value, { id: 'mov', fileName: 'link.MOV', contentType: 'video/quicktime', sizeBytes: bytes.length });
    assert.deepEqual(service.media.get('mov').bytes, bytes);
  });

  test('a file that changes size during the upload is not completed', async () => {
    const file = path.join(dir, 'changing.png');
    let change = () => {};
    await joined({ partSizeBytes: 64, onRequest: (r) => r.path.endsWith('/parts/1') && change() });
    const original = Buffer.concat([PNG, randomBytes(200)]);

    writeFileSync(file, original);
    change = () => truncateSync(file, 100);
    const shrunk = await upload(file);
    assert.equal(shrunk.error, 'tolmira_media_read_failed: the file ended before part 2 was complete');
    assert.equal(service.requests.filter((r) => r.path.endsWith('/complete')).length, 0);

    writeFileSync(file, original);
    change = () => appendFileSync(file, 'more');
    const grown = await upload(file);
    assert.equal(grown.error, 'tolmira_media_read_failed: the file changed size during the upload');
    assert.equal(service.requests.filter((r) => r.path.endsWith('/complete')).length, 0);
  });
});

describe('downloading', { skip }, () => {
  const body = randomBytes(256 * 1024 + 17);
  const leftovers = (folder) => readdirSync(folder).filter((name) => name.endsWith('.part'));

  test('a body in many chunks replaces the existing file', async () => {
    await joined();
    service.addMedia({ projectId: PROJECT, id: 'a b', fileName: 'a.bin', contentType: 'video/mp4', bytes: body });
    const out = fixture('saved.mp4', 'old content');
    service.script({ method: 'GET', path: /\/download$/, status: 200, body, chunks: 64 });
    assert.deepEqual(await download(' a b ', out), { ok: true, value: null });
    assert.deepEqual(readFileSync(out), body);
    assert.equal(service.requests.at(-1).path, '/v1/student/media/a%20b/download');
    assert.deepEqual(header(service.requests.at(-1), 'accept-encoding'), ['identity']);
    assert.match(header(service.requests.at(-1), 'authorization')[0], /^Bearer .+/);
    assert.deepEqual(leftovers(dir), []);
    // A new file too, from the fake's own route.
    const fresh = path.join(dir, 'new.mp4');
    assert.deepEqual(await download('a b', fresh), { ok: true, value: null });
    assert.deepEqual(readFileSync(fresh), body);
  });

  test('a download killed midway leaves nothing behind', async () => {
    await joined();
    const big = randomBytes(8 * 1024 * 1024);
    service.addMedia({ projectId: PROJECT, id: 'big', fileName: 'big.mp4', contentType: 'video/mp4', bytes: big });
    const folder = path.join(dir, 'killed');
    mkdirSync(folder);
    const out = path.join(folder, 'big.mp4');
    writeFileSync(out, 'old content');
    for (let kill = 0; kill < 5; kill += 1) {
      // Slow enough (about 4 s) to be killed while the body streams in.
      service.script({ method: 'GET', path: /\/download$/, status: 200, body: big, chunks: 400, chunkDelayMs: 10 });
      const before = service.requests.length;
      download('big', out).catch(() => {});
      for (let wait = 0; wait < 200 && service.requests.length === before; wait += 1) await new Promise((r) => setTimeout(r, 25));
      assert.equal(service.requests.length, before + 1);
      // Midway: the program holds its temporary file open, with some of the body in it.
      let temporary;
      for (let wait = 0; wait < 200 && temporary === undefined; wait += 1) {
        await new Promise((r) => setTimeout(r, 25));
        temporary = readdirSync(`/proc/${dispatch.pid}/fd`)
          .map((fd) => { try { return readlinkSync(`/proc/${dispatch.pid}/fd/${fd}`); } catch { return ''; } })
          .find((target) => target.startsWith(folder));
      }
      assert.ok(temporary, 'the download had begun writing');
      await new Promise((r) => setTimeout(r, 200));
      await dispatch.kill('SIGKILL');
      assert.deepEqual(readdirSync(folder), ['big.mp4'], `kill ${kill + 1}: ${temporary}`);
      assert.equal(readFileSync(out, 'utf8'), 'old content');
      dispatch = startDispatch({ ...privateEnv, TOLMIRA_PROJECT_API_ORIGIN: service.origin });
    }
    // And a download that is not killed still replaces the file.
    assert.deepEqual(await download('big', out), { ok: true, value: null });
    assert.deepEqual(readFileSync(out), big);
    assert.deepEqual(readdirSync(folder), ['big.mp4']);
  });

  test('failures leave the existing file untouched and no temporary file behind', async () => {
    await joined();
    service.addMedia({ projectId: PROJECT, id: 'm', fileName: 'm.bin', contentType: 'image/png', bytes: body });
    const out = fixture('keep.png', 'precious');
    const cases = [
      [{ status: 404, body: { error: { code: 'media_not_found' } } }, 'tolmira_api_error_404'],
      [{ status: 302, redirect: 'https://elsewhere.invalid/' }, 'tolmira_api_error_302'],
      [{ drop: 'before-head' }, `tolmira_media_download_failed: ${emptyReply}`],
      [{ status: 200, drop: 'inside-body', body: body.subarray(0, 100_000) }, `tolmira_media_download_failed: ${cutShort(100)}`],
    ];
    for (const [scripted, expected] of cases) {
      service.script({ method: 'GET', path: /\/download$/, ...scripted });
      const answer = await download('m', out);
      assert.equal(answer.ok, false, JSON.stringify(scripted));
      assert.equal(answer.error, expected);
      assert.equal(readFileSync(out, 'utf8'), 'precious', JSON.stringify(scripted));
      assert.deepEqual(leftovers(dir), []);
    }
  });

  test('the output path is judged only after a successful answer', async () => {
    await joined();
    service.addMedia({ projectId: PROJECT, id: 'm', fileName: 'm.bin', contentType: 'image/png', bytes: body });
    // A replacement by rename must not put a regular file where a FIFO (or a device) was.
    const fifo = path.join(dir, 'pipe.png');
    execFileSync('mkfifo', [fifo]);
    const cases = [
      ['   ', 'tolmira_media_output_path_invalid'],
      [dir, 'tolmira_media_output_path_invalid'],
      [path.join(dir, 'no-such-folder', 'x.png'), 'tolmira_media_output_unavailable: No such file or directory (os error 2)'],
      [fifo, 'tolmira_media_output_unavailable: the output path is not a regular file'],
    ];
    for (const [outputPath, error] of cases) {
      service.requests.length = 0;
      assert.deepEqual(await download('m', outputPath), { ok: false, error }, outputPath);
      assert.equal(service.requests.length, 1);
    }
    assert.ok(!existsSync(path.join(dir, 'no-such-folder')));
    assert.ok(lstatSync(fifo).isFIFO());
    rmSync(fifo);
    assert.deepEqual(await download('m', path.join(dir, 'x.png'), 'not-joined'), { ok: false, error: 'tolmira_project_session_missing' });

    // A stored token that would split the header line is refused before sending, and never shown.
    const token = 'tok\u0001en';
    spawnSync('secret-tool', ['store', '--label', 'sessions', 'service', SESSIONS_SERVICE, 'account', SESSIONS_ACCOUNT], {
      input: JSON.stringify({ sessions: [{ projectId: 'odd', token, joinedAt: '2024-01-01T00:00:00Z' }] }),
      env: privateEnv,
    });
    service.requests.length = 0;
    assert.deepEqual(await download('m', path.join(dir, 'y.png'), 'odd'), {
      ok: false,
      error: 'tolmira_media_download_failed: the stored session token is not a valid header value',
    });
    assert.equal(service.requests.length, 0);
    assert.ok(!existsSync(path.join(dir, 'y.png')));
  });
});
