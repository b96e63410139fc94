// Manual post sources, their preview stills and the posting preview end to end through
// tolmira-dispatch: the store commands against real files, the previews against the real ffmpeg and
// ffprobe and against the stand-ins of tests/fixtures/media-tools, which record every run.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  rmSync,
  statSync,
  symlinkSync,
  truncateSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import { makeRoot } from '../fixtures/posting-tools/root.mjs';
import { dispatchPath, startDispatch } from './dispatch.mjs';

const skip = existsSync(dispatchPath) ? false : 'needs build/tolmira-dispatch';
const here = path.dirname(fileURLToPath(import.meta.url));
const fakeTools = path.resolve(here, '../fixtures/media-tools');
const refusal = (code, message) => ({ ok: false, error: { code, message } });
const GiB2 = 2 ** 31;

const bytes = {
  jpeg: Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01]),
  png: Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.from('\0\0\0\x0dIHDR', 'latin1')]),
  webp: Buffer.from('RIFF\x24\0\0\0WEBPVP8 ', 'latin1'),
  gif: Buffer.from('GIF89a\x01\0\x01\0', 'latin1'),
  mp4: Buffer.from('\0\0\0\x18ftypisom\0\0\0\0isommp41\0\0\0\x08free', 'latin1'),
  mov: Buffer.from('\0\0\0\x14ftypqt  \0\0\0\0qt  \0\0\0\x08wide', 'latin1'),
  matroska: Buffer.from('\x1a\x45\xdf\xa3\xa3\x42\x86\x81\x01\x42\x82\x88matroska', 'latin1'),
  pdf: Buffer.from('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1'),
  html: Buffer.from('<!doctype html><title>x</title>'),
  id3: Buffer.from('ID3\x04\0\0\0\0\0\0', 'latin1'),
  unknown: Buffer.from('just some bytes of nothing in particular'),
};

const messages = {
  extension: 'MP4・MOV・WebM動画、JPEG・PNG・WebP画像を選択してください。',
  content: '選択したファイルの内容は対応する動画・画像形式ではありません。',
  mismatch: 'ファイルの拡張子と実際の内容が一致しません。',
  size: '素材は2GB以下の空でないファイルを選択してください。',
  notFile: '選択した素材はファイルではありません。',
  exists: '同じIDの手動投稿素材がすでにあります。',
  ids: 'アカウントまたは投稿IDが不正です。',
  accountOutside: 'アカウントの保存先が不正です。',
  text: '文章は1〜10,000文字で入力してください。',
  enoent: 'No such file or directory (os error 2)',
  stillFailed: '選択した素材からAI確認用プレビューを作成できませんでした。',
  animatedWebp: 'アニメーションWebPは使用できません。静止画のJPEG・PNG・WebP画像を選択してください。',
};

// A fresh repository root with an account "acme", and a folder outside it for picked files.
let fixture;
let picked;
beforeEach(() => {
  fixture = makeRoot();
  mkdirSync(path.join(fixture.root, 'accounts', 'acme'), { recursive: true });
  picked = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-picked-')));
});
afterEach(() => {
  fixture.remove();
  rmSync(picked, { recursive: true, force: true });
});

const pick = (name, content) => {
  const file = path.join(picked, name);
  writeFileSync(file, content);
  return file;
};
const stored = (relative) => path.join(fixture.root, relative);
const postDir = (post, account = 'acme') => path.join(fixture.root, 'accounts', account, 'manual-posts', post);
const createdMode = 0o644 & ~process.umask();

describe('manual post sources', { skip }, () => {
  let dispatch;
  before(() => {
    dispatch = startDispatch();
  });
  after(() => dispatch?.close());
  const importSource = (postId, sourcePath, account = 'acme') =>
    dispatch.call('import_manual_post_source', { root: fixture.root, account, postId, sourcePath });
  const saveText = (postId, text, account = 'acme') =>
    dispatch.call('save_manual_text_source', { root: fixture.root, account, postId, text });

  test('the extension picks the row and the leading bytes may only confirm it', async () => {
    const big = pick('big.mp4', '');
    truncateSync(big, GiB2 + 1);
    mkdirSync(path.join(picked, 'folder.mp4'));
    pick('real.png', bytes.png);
    symlinkSync(path.join(picked, 'real.png'), path.join(picked, 'link.mp4'));
    const accepted = (post, ext, kind, contentType, fileName) => ({
      ok: true,
      value: { relativePath: `accounts/acme/manual-posts/${post}/source.${ext}`, kind, contentType, fileName },
    });
    // [picked path, post id, answer]
    const rows = [
      [pick('IMG_1.JPEG', bytes.jpeg), 'r1', accepted('r1', 'jpg', 'image', 'image/jpeg', 'IMG_1.JPEG')],
      [pick('clip.mov', bytes.mp4), 'r2', accepted('r2', 'mov', 'video', 'video/quicktime', 'clip.mov')],
      [pick('clip.webm', bytes.unknown), 'r3', accepted('r3', 'webm', 'video', 'video/webm', 'clip.webm')],
      [pick('photo.webp', bytes.webp), 'r4', accepted('r4', 'webp', 'image', 'image/webp', 'photo.webp')],
      [pick('Matroska.MP4', bytes.matroska), 'r5', accepted('r5', 'mp4', 'video', 'video/mp4', 'Matroska.MP4')],
      [pick('film.mov', bytes.mov), 'r6', accepted('r6', 'mov', 'video', 'video/quicktime', 'film.mov')],
      [path.join(picked, 'link.mp4'), 'r7', accepted('r7', 'png', 'image', 'image/png', 'real.png')],
      [pick('clip.mp4', bytes.png), 'x1', refusal('manual_source_type_mismatch', messages.mismatch)],
      [pick('photo.png', bytes.jpeg), 'x2', refusal('manual_source_type_mismatch', messages.mismatch)],
      [pick('photo.jpg', bytes.mov), 'x3', refusal('manual_source_type_mismatch', messages.mismatch)],
      [pick('a.png', bytes.pdf), 'x4', refusal('manual_source_type_unsupported', messages.content)],
      [pick('page.jpg', bytes.html), 'x5', refusal('manual_source_type_unsupported', messages.content)],
      [pick('song.mp4', bytes.id3), 'x6', refusal('manual_source_type_unsupported', messages.content)],
      [pick('notes.gif', bytes.gif), 'x7', refusal('manual_source_type_unsupported', messages.extension)],
      [pick('README', bytes.png), 'x8', refusal('manual_source_type_unsupported', messages.extension)],
      [pick('.png', bytes.png), 'x9', refusal('manual_source_type_unsupported', messages.extension)],
      [pick('empty.mp4', ''), 'x10', refusal('manual_source_size_invalid', messages.size)],
      [big, 'x11', refusal('manual_source_size_invalid', messages.size)],
      [path.join(picked, 'folder.mp4'), 'x12', refusal('manual_source_missing', messages.notFile)],
      [path.join(picked, 'gone.mp4'), 'x13', refusal('manual_source_missing', `選択した素材を確認できません: ${messages.enoent}`)],
    ];
    for (const [source, post, answer] of rows) {
      assert.deepEqual(await importSource(post, source), answer, `${path.basename(source)}`);
      if (answer.ok) {
        const copy = stored(answer.value.relativePath);
        assert.deepEqual(readFileSync(copy), readFileSync(source), source);
        assert.equal(statSync(copy).mode & 0o777, createdMode);
        assert.deepEqual(readdirSync(postDir(post)), [path.basename(copy)]);
      } else {
        assert.equal(existsSync(postDir(post)), false, `${post}: a refused source creates no directory`);
      }
    }
    // The picked files are never changed or removed.
    assert.deepEqual(readFileSync(path.join(picked, 'IMG_1.JPEG')), bytes.jpeg);
  });

  test('an animated WebP is refused at selection, for the import and the preview alike', async () => {
    const frame = (colour) => {
      const file = path.join(picked, `${colour}.png`);
      const run = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=64x48`, '-frames:v', '1', file]);
      assert.equal(run.status, 0, run.stderr?.toString());
      return file;
    };
    const red = frame('red');
    const blue = frame('blue');
    const animated = path.join(picked, 'loop.webp');
    const made = spawnSync('img2webp', ['-loop', '0', '-d', '200', red, blue, '-o', animated]);
    assert.equal(made.status, 0, made.stderr?.toString());
    const still = path.join(picked, 'still.webp');
    assert.equal(spawnSync('img2webp', [red, '-o', still]).status, 0);
    const refused = refusal('manual_source_type_unsupported', messages.animatedWebp);
    assert.deepEqual(await importSource('a1', animated), refused);
    assert.deepEqual(await dispatch.call('preview_manual_post_source', { sourcePath: animated }), refused);
    assert.equal(existsSync(stored('accounts/acme/manual-posts/a1/source.webp')), false);
    // Named as another image it is the content that contradicts the name, as before.
    writeFileSync(path.join(picked, 'loop.png'), readFileSync(animated));
    assert.deepEqual(await importSource('a2', path.join(picked, 'loop.png')), refusal('manual_source_type_mismatch', messages.mismatch));
    const accepted = await importSource('a3', still);
    assert.equal(accepted.ok, true, JSON.stringify(accepted));
    assert.equal(accepted.value.contentType, 'image/webp');
  });

  test('one source per stored name: a second is refused, other kinds sit beside it', async () => {
    const png = pick('a.png', bytes.png);
    const mp4 = pick('b.mp4', bytes.mp4);
    assert.equal((await importSource('p1', png)).ok, true);
    assert.deepEqual(await importSource('p1', pick('c.png', bytes.png)), refusal('manual_source_exists', messages.exists));
    assert.equal((await importSource('p1', mp4)).ok, true);
    assert.equal((await saveText('p1', '本文')).ok, true);
    assert.deepEqual(await saveText('p1', '別の本文'), refusal('manual_source_exists', messages.exists));
    assert.deepEqual(readdirSync(postDir('p1')).sort(), ['source.mp4', 'source.png', 'source.txt']);
    assert.equal(readFileSync(path.join(postDir('p1'), 'source.txt'), 'utf8'), '本文\n');
  });

  test('a link planted at the stored name counts as an existing source and is left alone', async () => {
    mkdirSync(postDir('p1'), { recursive: true });
    const elsewhere = path.join(picked, 'elsewhere.png');
    symlinkSync(elsewhere, path.join(postDir('p1'), 'source.png'));
    symlinkSync(elsewhere, path.join(postDir('p1'), 'source.txt'));
    assert.deepEqual(await importSource('p1', pick('a.png', bytes.png)), refusal('manual_source_exists', messages.exists));
    assert.deepEqual(await saveText('p1', 'x'), refusal('manual_source_exists', messages.exists));
    assert.equal(existsSync(elsewhere), false);
    assert.equal(readlinkSync(path.join(postDir('p1'), 'source.png')), elsewhere);
  });

  test('texts are trimmed, counted in characters and stored with one line break', async () => {
    const rows = [
      ['t1', ' \n\u3000 日本語です \t\n', { ok: true, content: '日本語です\n' }],
      ['t2', '字'.repeat(10_000), { ok: true, content: `${'字'.repeat(10_000)}\n` }],
      ['t3', '字'.repeat(10_001), refusal('manual_text_invalid', messages.text)],
      ['t4', ' \n\t\u3000', refusal('manual_text_invalid', messages.text)],
      ['t5', '', refusal('manual_text_invalid', messages.text)],
      ['t6', 'line one\n\nline two', { ok: true, content: 'line one\n\nline two\n' }],
    ];
    for (const [post, text, expected] of rows) {
      const answer = await saveText(post, text);
      if (!expected.ok) {
        assert.deepEqual(answer, expected, post);
        assert.equal(existsSync(postDir(post)), false, post);
        continue;
      }
      assert.deepEqual(answer, {
        ok: true,
        value: { relativePath: `accounts/acme/manual-posts/${post}/source.txt`, kind: 'text', contentType: 'text/plain', fileName: 'source.txt' },
      });
      const file = path.join(postDir(post), 'source.txt');
      assert.equal(readFileSync(file, 'utf8'), expected.content, post);
      assert.equal(statSync(file).mode & 0o777, createdMode);
    }
  });

  test('account and post id must be plain identifiers, each command with its own refusal', async () => {
    const png = pick('a.png', bytes.png);
    const long = 'a'.repeat(101);
    for (const [account, postId] of [['Acme', 'p1'], ['acme', 'P1'], ['acme', '../p1'], ['', 'p1'], ['acme', long], ['ac_me', 'p1']]) {
      assert.deepEqual(await importSource(postId, png, account), refusal('manual_source_scope_invalid', messages.ids), `${account} ${postId}`);
      assert.deepEqual(await saveText(postId, '本文', account), refusal('manual_text_invalid', messages.text), `${account} ${postId}`);
    }
    // The bounds themselves, and a leading "-", are identifiers.
    mkdirSync(path.join(fixture.root, 'accounts', '-a'));
    assert.equal((await importSource('a'.repeat(100), png)).ok, true);
    assert.equal((await saveText('-p', '本文', '-a')).ok, true);
  });

  test('the account must exist inside accounts, and the post directory inside the account', async () => {
    const png = pick('a.png', bytes.png);
    const outside = path.join(picked, 'outside');
    mkdirSync(outside);
    symlinkSync(outside, path.join(fixture.root, 'accounts', 'linked'));
    assert.deepEqual(await importSource('p1', png, 'linked'), refusal('manual_source_scope_invalid', messages.accountOutside));
    assert.deepEqual(await saveText('p1', '本文', 'linked'), refusal('manual_source_scope_invalid', messages.accountOutside));
    const missing = refusal('manual_source_account_missing', `アカウントを確認できません: ${messages.enoent}`);
    assert.deepEqual(await importSource('p1', png, 'nobody'), missing);
    assert.deepEqual(await saveText('p1', '本文', 'nobody'), missing);

    // A manual-posts link leading out of the account could write anywhere.
    mkdirSync(path.join(fixture.root, 'accounts', 'beta'));
    symlinkSync(outside, path.join(fixture.root, 'accounts', 'beta', 'manual-posts'));
    assert.deepEqual(await importSource('p1', png, 'beta'), refusal('manual_source_scope_invalid', messages.accountOutside));
    assert.deepEqual(await saveText('p1', '本文', 'beta'), refusal('manual_source_scope_invalid', messages.accountOutside));
    assert.deepEqual(readdirSync(outside), ['p1']);  // only the directory the creation made
    assert.deepEqual(readdirSync(path.join(outside, 'p1')), []);

    // One that stays inside the account is followed; the answer names the post as the account does.
    mkdirSync(path.join(fixture.root, 'accounts', 'gamma', 'kept'), { recursive: true });
    symlinkSync('kept', path.join(fixture.root, 'accounts', 'gamma', 'manual-posts'));
    const answer = await importSource('p1', png, 'gamma');
    assert.deepEqual(answer.value?.relativePath, 'accounts/gamma/manual-posts/p1/source.png', JSON.stringify(answer));
    assert.ok(existsSync(path.join(fixture.root, 'accounts', 'gamma', 'kept', 'p1', 'source.png')));
  });

  test('the root check comes before every argument', async () => {
    const bare = path.join(fixture.root, 'posting');
    const toolsMissing = refusal('posting_tools_missing', 'このルートには tools/posting がありません。Velmora のリポジトリルートを選択してください。');
    const args = { root: bare, account: 'Bad', postId: 'Bad' };
    assert.deepEqual(await dispatch.call('import_manual_post_source', { ...args, sourcePath: '/nowhere.gif' }), toolsMissing);
    assert.deepEqual(await dispatch.call('save_manual_text_source', { ...args, text: '' }), toolsMissing);
    const gone = await dispatch.call('save_manual_text_source', { ...args, root: path.join(fixture.root, 'nowhere'), text: '' });
    assert.deepEqual(gone, refusal('invalid_root', `ルートを確認できません: ${messages.enoent}`));
  });
});

describe('posting preview', { skip }, () => {
  let dispatch;
  before(() => {
    dispatch = startDispatch();
  });
  after(() => dispatch?.close());
  const resolve = (postId, media = 'cloud:posts/x') => dispatch.call('resolve_posting_preview', { root: fixture.root, postId, media });
  const schedule = (posts) => writeFileSync(fixture.schedulePath, JSON.stringify({ schemaVersion: 1, posts }));
  const invalidPath = refusal('posting_preview_invalid', 'ローカル投稿素材のパスが不正です。');
  const notServed = refusal('posting_preview_invalid', 'プレビュー素材は accounts または public 配下にある必要があります。');
  const notScheduled = refusal('posting_preview_missing', 'Cloud投稿に対応するローカル動画が予定表にありません。');

  test('the arguments are checked before the root', async () => {
    const bare = path.join(fixture.root, 'posting');
    const rows = [
      ['', 'cloud:x', refusal('invalid_post_id', '予定IDが不正です。')],
      ['P1', 'cloud:x', refusal('invalid_post_id', '予定IDが不正です。')],
      ['a'.repeat(101), 'cloud:x', refusal('invalid_post_id', '予定IDが不正です。')],
      ['p1', 'Cloud:x', refusal('posting_preview_invalid', 'Cloudメディア参照だけを解決できます。')],
      ['p1', 'cloud', refusal('posting_preview_invalid', 'Cloudメディア参照だけを解決できます。')],
      ['p1', 'accounts/a/x.mp4', refusal('posting_preview_invalid', 'Cloudメディア参照だけを解決できます。')],
    ];
    for (const [postId, media, answer] of rows) {
      assert.deepEqual(await dispatch.call('resolve_posting_preview', { root: bare, postId, media }), answer, `${postId} ${media}`);
    }
    const toolsMissing = await dispatch.call('resolve_posting_preview', { root: bare, postId: 'p1', media: 'cloud:' });
    assert.equal(toolsMissing.error.code, 'posting_tools_missing');
  });

  test('the first post of that id names a local file under accounts or public', async () => {
    const video = fixture.write('accounts/a/manual-posts/p/source.txt', 'x');
    const image = fixture.write('public/images/x.png', 'x');
    fixture.write('tools/posting/x.mp4', 'x');
    fixture.write('accounts/a/upper.MP4', 'x');
    fixture.write('accounts/a/clip.mp4', 'x');
    mkdirSync(path.join(fixture.root, 'accounts', 'a', 'folder.mp4'));
    symlinkSync(path.join(fixture.root, 'tools', 'posting', 'x.mp4'), path.join(fixture.root, 'accounts', 'a', 'escape.mp4'));
    schedule([
      'not a post',
      { id: 7 },
      { id: 'text', media: 'accounts/a/manual-posts/p/source.txt' },
      { id: 'image', media: 'public/images/x.png' },
      { id: 'dup', media: 'public/images/x.png' },
      { id: 'dup', media: 'accounts/a/manual-posts/p/source.txt' },
      { id: 'no-media' },
      { id: 'number-media', media: 5 },
      { id: 'first-bad', media: 5 },
      { id: 'first-bad', media: 'public/images/x.png' },
      { id: 'upper', media: 'accounts/a/upper.MP4' },
      { id: 'parent', media: '../outside.mp4' },
      { id: 'inner-parent', media: 'accounts/../accounts/a/clip.mp4' },
      { id: 'absolute', media: `${fixture.root}/accounts/a/clip.mp4` },
      { id: 'dot', media: './accounts/a/clip.mp4' },
      { id: 'inner-dot', media: 'accounts/./a//clip.mp4' },
      { id: 'tools', media: 'tools/posting/x.mp4' },
      { id: 'folder', media: 'accounts/a/folder.mp4' },
      { id: 'escape', media: 'accounts/a/escape.mp4' },
      { id: 'gone', media: 'accounts/a/gone.webm' },
      { id: 'gif', media: 'accounts/a/x.gif' },
      { id: 'bare', media: 'mp4' },
    ]);
    const rows = [
      ['text', { ok: true, value: video }],
      ['image', { ok: true, value: image }],
      ['dup', { ok: true, value: image }],
      ['first-bad', notScheduled],
      ['missing', notScheduled],
      ['no-media', notScheduled],
      ['number-media', notScheduled],
      ['upper', invalidPath],
      ['parent', invalidPath],
      ['inner-parent', invalidPath],
      ['absolute', invalidPath],
      ['dot', invalidPath],
      ['gif', invalidPath],
      ['bare', invalidPath],
      ['inner-dot', { ok: true, value: path.join(fixture.root, 'accounts/a/clip.mp4') }],
      ['tools', notServed],
      ['folder', notServed],
      ['escape', notServed],
      ['gone', refusal('posting_preview_missing', `ローカル投稿素材を確認できません: ${messages.enoent}`)],
    ];
    for (const [postId, answer] of rows) assert.deepEqual(await resolve(postId), answer, postId);
    // "cloud:" alone is a cloud reference; the rest of it is never used.
    assert.deepEqual(await resolve('text', 'cloud:'), { ok: true, value: video });
  });

  test('a schedule without posts, or no schedule at all, has no such post', async () => {
    assert.deepEqual(await resolve('p1'), notScheduled);
    writeFileSync(fixture.schedulePath, '{"posts": {}}');
    assert.deepEqual(await resolve('p1'), notScheduled);
    writeFileSync(fixture.schedulePath, '[]');
    assert.deepEqual(await resolve('p1'), notScheduled);
  });
});

// The width and height of a baseline or progressive JPEG, from its start-of-frame segment.
function jpegSize(buffer) {
  let at = 2;
  while (at + 9 < buffer.length) {
    assert.equal(buffer[at], 0xff, 'JPEG segment marker');
    const marker = buffer[at + 1];
    const length = buffer.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xc2) return { height: buffer.readUInt16BE(at + 5), width: buffer.readUInt16BE(at + 7) };
    at += 2 + length;
  }
  throw new Error('no start-of-frame segment');
}

const ffmpegOnPath = spawnSync('ffmpeg', ['-version']).status === 0;

describe('preview stills from the real ffmpeg', { skip: skip || (!ffmpegOnPath && 'needs ffmpeg') }, () => {
  let dispatch;
  let temp;
  let media;
  before(() => {
    temp = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-preview-tmp-')));
    media = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-preview-media-')));
    const make = (...args) => {
      const run = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args]);
      assert.equal(run.status, 0, run.stderr?.toString());
    };
    make('-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=10:duration=10', '-c:v', 'mpeg4', path.join(media, 'ten.mp4'));
    make('-f', 'lavfi', '-i', 'color=c=blue:s=2000x1001', '-frames:v', '1', path.join(media, 'wide.png'));
    dispatch = startDispatch({ TMPDIR: temp });
  });
  after(async () => {
    await dispatch?.close();
    rmSync(temp, { recursive: true, force: true });
    rmSync(media, { recursive: true, force: true });
  });
  const frames = async (file, expected) => {
    const answer = await dispatch.call('preview_manual_post_source', { sourcePath: file }, 120_000);
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const { frames: list, ...rest } = answer.value;
    assert.deepEqual(rest, expected);
    assert.deepEqual(readdirSync(temp), []);
    return list.map((frame) => {
      assert.equal(frame.mimeType, 'image/jpeg');
      assert.match(frame.dataBase64, /^[A-Za-z0-9+/]+={0,2}$/);
      const jpeg = Buffer.from(frame.dataBase64, 'base64');
      assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
      assert.deepEqual([...jpeg.subarray(-2)], [0xff, 0xd9]);
      return { name: frame.name, ...jpegSize(jpeg) };
    });
  };

  test('a 10 s video gives three stills at its own size', async () => {
    const list = await frames(path.join(media, 'ten.mp4'), { kind: 'video', contentType: 'video/mp4', fileName: 'ten.mp4' });
    assert.deepEqual(list, [1, 2, 3].map((n) => ({ name: `preview-${n}.jpg`, width: 320, height: 240 })));
  });

  test('a photo wider than 960 px gives one still 960 px wide with an even height', async () => {
    const list = await frames(path.join(media, 'wide.png'), { kind: 'image', contentType: 'image/png', fileName: 'wide.png' });
    assert.deepEqual(list, [{ name: 'preview-1.jpg', width: 960, height: 480 }]);
  });

  // The colour of each still's centre, decoded by ffmpeg from the JPEG the preview answered.
  const stillColours = async (file) => {
    const answer = await dispatch.call('preview_manual_post_source', { sourcePath: file }, 120_000);
    assert.equal(answer.ok, true, `${path.basename(file)}: ${JSON.stringify(answer)}`);
    assert.deepEqual(readdirSync(temp), []);
    return answer.value.frames.map((frame) => {
      const jpeg = Buffer.from(frame.dataBase64, 'base64');
      const { width, height } = jpegSize(jpeg);
      const decoded = spawnSync('ffmpeg', ['-v', 'error', '-f', 'jpeg_pipe', '-i', 'pipe:0', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { input: jpeg, maxBuffer: 64 * 2 ** 20 });
      assert.equal(decoded.status, 0, decoded.stderr?.toString());
      const at = (Math.floor(height / 2) * width + Math.floor(width / 2)) * 3;
      return [...decoded.stdout.subarray(at, at + 3)];
    });
  };
  const colours = { red: [255, 0, 0], green: [0, 128, 0], blue: [0, 0, 255], yellow: [255, 255, 0], white: [255, 255, 255] };
  const assertColour = (actual, name, label) => {
    assert.ok(actual.every((v, i) => Math.abs(v - colours[name][i]) <= 40), `${label}: ${actual} is not ${name}`);
  };
  const paint = (colour, file, output, size = '640x480') =>
    spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=${size}:d=2:r=10`, ...output, `file:${file}`]);

  test('a JPEG, a PNG, a WebP and a video each give stills of their own picture', async () => {
    // [name, colour, size, output arguments, stills]. JPEGs of these sizes are ones that Debian's
    // ffmpeg 5.1 turns into nothing when "-ss 0" comes before them.
    const rows = [
      ['photo.jpg', 'red', '1920x1080', ['-frames:v', '1', '-q:v', '2'], 1],
      ['Camera.JPEG', 'white', '4032x3024', ['-frames:v', '1', '-q:v', '2'], 1],
      ['photo.png', 'green', '640x480', ['-frames:v', '1'], 1],
      ['photo.webp', 'blue', '640x480', ['-frames:v', '1'], 1],
      ['clip.mp4', 'yellow', '640x480', ['-c:v', 'mpeg4', '-q:v', '2'], 3],
    ];
    for (const [name, colour, size, output, count] of rows) {
      const file = path.join(media, name);
      assert.equal(paint(colour, file, output, size).status, 0, name);
      const list = await stillColours(file);
      assert.equal(list.length, count, name);
      for (const actual of list) assertColour(actual, colour, name);
    }
  });

  test('videos whose later stills lie past their last frame still give three stills that decode', async () => {
    const tool = (program, args, options = {}) => {
      const run = spawnSync(program, args, { maxBuffer: 64 * 2 ** 20, ...options });
      assert.equal(run.status, 0, `${program}: ${run.stderr?.toString()}`);
      return run.stdout;
    };
    const ffmpegArgs = (...args) => ['-v', 'error', '-y', ...args];
    const video = (size, rate, seconds) => ['-f', 'lavfi', '-i', `testsrc=size=${size}:rate=${rate}:duration=${seconds}`];
    const sound = (seconds) => ['-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${seconds}`];
    const moved = (out, rate) => {
      const clip = `${out}.source.mp4`;
      tool('ffmpeg', ffmpegArgs('-f', 'lavfi', '-i', `testsrc2=size=320x240:rate=${rate}`, ...sound(3), '-t', '3', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', clip));
      tool('ffmpeg', ffmpegArgs('-itsoffset', '1.5', '-i', clip, '-c', 'copy', out));
    };
    // [file, how it is made, the size the stills have]
    const rows = [
      ['short.mp4', (out) => tool('ffmpeg', ffmpegArgs(...video('320x240', 30, 0.5), '-c:v', 'mpeg4', out)), [320, 240]],
      ['shorter.mp4', (out) => tool('ffmpeg', ffmpegArgs(...video('240x320', 30, 0.3), '-c:v', 'libx264', out)), [240, 320]],
      // GStreamer's mp4mux with AAC: 2.4 s of picture, 3 s of sound.
      ['recording.mp4', (out) => tool('gst-launch-1.0', ['-q', '-e', 'mp4mux', 'name=m', '!', 'filesink', `location=${out}`,
        'videotestsrc', 'num-buffers=24', '!', 'video/x-raw,width=320,height=240,framerate=10/1', '!', 'videoconvert', '!',
        'openh264enc', '!', 'h264parse', '!', 'm.', 'audiotestsrc', 'num-buffers=30', 'samplesperbuffer=4410', '!',
        'audio/x-raw,rate=44100,channels=1', '!', 'avenc_aac', '!', 'aacparse', '!', 'm.']), [320, 240]],
      // The picture starts a second late (an edit list) and ends before the sound.
      ['late.mp4', (out) => tool('ffmpeg', ffmpegArgs(...sound(3), '-itsoffset', '1', ...video('320x240', 10, 1.5), '-c:v', 'mpeg4', '-c:a', 'aac', out)), [320, 240]],
      // One frame a second: the last is held for its whole second.
      ['held.mp4', (out) => tool('ffmpeg', ffmpegArgs(...video('320x240', 1, 3), '-c:v', 'mpeg4', out)), [320, 240]],
      // A phone's clip whose picture a copy moved 1.5 s later than its start: "-ss" counts from
      // the file's start (the sound's), so the end of the picture lies 1.5 s before its end time.
      ['moved.mp4', (out) => moved(out, 25), [320, 240]],
      // The same with 360 frames, too many to decode whole: the last is sought inside itself.
      ['moved-long.mp4', (out) => moved(out, 120), [320, 240]],
      // Fifteen frames held an hour each, as a slide recording writes them.
      ['hours.mp4', (out) => tool('ffmpeg', ffmpegArgs('-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=1/3600', '-t', '54000', '-c:v', 'libx264', '-video_track_timescale', '90000', out)), [160, 120]],
      // Written to a pipe, as a browser's recorder streams it: no Duration.
      ['browser.webm', (out) => writeFileSync(out, tool('ffmpeg', ffmpegArgs(...video('320x240', 10, 2), '-c:v', 'libvpx', '-f', 'webm', 'pipe:1'))), [320, 240]],
    ];
    for (const [name, make, [width, height]] of rows) {
      const file = path.join(media, name);
      make(file);
      const type = name.endsWith('.webm') ? 'video/webm' : 'video/mp4';
      const list = await frames(file, { kind: 'video', contentType: type, fileName: name });
      assert.deepEqual(list, [1, 2, 3].map((n) => ({ name: `preview-${n}.jpg`, width, height })), name);
      const answer = await dispatch.call('preview_manual_post_source', { sourcePath: file }, 120_000);
      for (const frame of answer.value.frames) {
        const decoded = spawnSync('ffmpeg', ['-v', 'error', '-f', 'jpeg_pipe', '-i', 'pipe:0', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { input: Buffer.from(frame.dataBase64, 'base64'), maxBuffer: 64 * 2 ** 20 });
        assert.equal(decoded.status, 0, `${name}: ${decoded.stderr}`);
        assert.equal(decoded.stdout.length, width * height * 3, name);
      }
    }
  });

  test('the picked file is read as itself whatever its name holds', async () => {
    // The first of each pair is picked; the second is what ffmpeg would read if the name were a
    // pattern of its image demuxer.
    const rows = [
      [['shot%d.png', 'red'], ['shot1.png', 'blue']],
      [['-lead*?[1]:x.jpg', 'green'], ['-lead1:x.jpg', 'blue']],
      [['take%d [1]?*.webm', 'yellow'], ['take1 [1]?*.webm', 'blue']],
    ];
    for (const [[name, colour], [other, otherColour]] of rows) {
      // "-update 1": ffmpeg's own image writer would read the name as a pattern too.
      const output = name.endsWith('.webm') ? ['-c:v', 'libvpx', '-b:v', '200k'] : ['-frames:v', '1', '-update', '1'];
      assert.equal(paint(otherColour, path.join(media, other), output).status, 0, other);
      assert.equal(paint(colour, path.join(media, name), output).status, 0, name);
      for (const actual of await stillColours(path.join(media, name))) assertColour(actual, colour, name);
    }
  });
});

describe('preview stills from stand-in programs', { skip: skip || (['/opt/homebrew/bin', '/usr/local/bin'].some((d) => existsSync(`${d}/ffmpeg`) || existsSync(`${d}/ffprobe`)) && 'a fixed ffmpeg location would be used first') }, () => {
  let dispatch;
  let noTools;
  let temp;
  let control;
  const still = Buffer.concat([bytes.jpeg, Buffer.from('still', 'latin1'), Buffer.from([0xff, 0xd9])]);
  before(() => {
    temp = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-preview-tmp-')));
    control = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-preview-control-')));
    const empty = mkdtempSync(path.join(tmpdir(), 'tolmira-preview-path-'));
    dispatch = startDispatch({ PATH: `${fakeTools}:/usr/bin:/bin`, TMPDIR: temp, TOLMIRA_FAKE_MEDIA: control });
    noTools = startDispatch({ PATH: empty, TMPDIR: temp, TOLMIRA_FAKE_MEDIA: control });
    noTools.emptyPath = empty;
  });
  after(async () => {
    await dispatch?.close();
    await noTools?.close();
    for (const dir of [temp, control, noTools?.emptyPath]) if (dir) rmSync(dir, { recursive: true, force: true });
  });
  beforeEach(() => {
    for (const name of readdirSync(control)) rmSync(path.join(control, name));
    writeFileSync(path.join(control, 'still.jpg'), still);
  });
  const runs = () => {
    const file = path.join(control, 'runs.tsv');
    if (!existsSync(file)) return [];
    return readFileSync(file, 'utf8').trim().split('\n').map((line) => line.split('\t'));
  };
  const setProbe = (out, status = 0) => {
    writeFileSync(path.join(control, 'probe.out'), out);
    writeFileSync(path.join(control, 'probe.status'), String(status));
  };
  const plan = (...actions) => writeFileSync(path.join(control, 'ffmpeg.plan'), actions.join(' '));
  const preview = (sourcePath, via = dispatch) => via.call('preview_manual_post_source', { sourcePath });
  const seekTimes = () => runs().filter(([program]) => program === 'ffmpeg').map((run) => run[3]);

  test('the exact argument lists: one probe, then one ffmpeg run per still into a file made beforehand', async () => {
    const clip = pick('clip.mp4', bytes.mp4);
    symlinkSync(clip, path.join(picked, 'picked.mov'));
    setProbe('10.000000\n');
    const answer = await preview(path.join(picked, 'picked.mov'));
    const frame = (n) => ({ name: `preview-${n}.jpg`, mimeType: 'image/jpeg', dataBase64: still.toString('base64') });
    // The link's target decides the kind, the type and the name.
    assert.deepEqual(answer, { ok: true, value: { kind: 'video', contentType: 'video/mp4', fileName: 'clip.mp4', frames: [frame(1), frame(2), frame(3)] } });
    const [probe, ...stills] = runs();
    // The picked file goes to both programs as a file: URL, so no part of its name is read as a
    // protocol, an option or a pattern.
    assert.deepEqual(probe, ['ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of', 'default=noprint_wrappers=1:nokey=1', `file:${clip}`]);
    assert.equal(stills.length, 3);
    const names = stills.map((run, i) => {
      const [program, ...args] = run;
      const before = args.pop();
      const out = args.at(-1);
      assert.equal(program, 'ffmpeg');
      assert.deepEqual(args, ['-y', '-ss', ['1', '5', '9'][i], '-i', `file:${clip}`, '-vf', 'scale=min(960\\,iw):-2', '-frames:v', '1', '-q:v', '3', out]);
      assert.equal(path.dirname(out), temp);
      assert.match(path.basename(out), new RegExp(`^sns-manual-\\d+-\\d+-${i}\\.jpg$`));
      assert.equal(before, '600', 'ffmpeg finds our own empty file in place');
      return path.basename(out).replace(/-\d\.jpg$/, '');
    });
    assert.equal(new Set(names).size, 1, 'one clock reading per preview');
    assert.deepEqual(readdirSync(temp), []);
  });

  test('ffmpeg writes its standard output to the null device; a probe answer over 64 KiB is no duration', async () => {
    const clip = pick('clip.mp4', bytes.mp4);
    setProbe(`2${' '.repeat(64 * 1024)}\n`);
    const answer = await preview(clip);
    assert.equal(answer.value?.frames.length, 3, JSON.stringify(answer));
    assert.deepEqual(seekTimes(), ['0.30000000000000004', '1.5', '2.7']);
    assert.deepEqual(readFileSync(path.join(control, 'ffmpeg.stdout'), 'utf8'), '/dev/null\n'.repeat(3));
  });

  test('without a usable duration the stills are those of a 3 s video; a short one keeps the floors', async () => {
    const clip = pick('clip.webm', bytes.unknown);
    const rows = [
      [() => setProbe('N/A\n'), ['0.30000000000000004', '1.5', '2.7']],
      [() => setProbe('12\n', 1), ['0.30000000000000004', '1.5', '2.7']],
      [() => setProbe('-4\n'), ['0.30000000000000004', '1.5', '2.7']],
      [() => setProbe(''), ['0.30000000000000004', '1.5', '2.7']],
      [() => setProbe('0.5'), ['0.05', '0.4', '0.8']],
    ];
    for (const [arrange, times] of rows) {
      rmSync(path.join(control, 'runs.tsv'), { force: true });
      arrange();
      const answer = await preview(clip);
      assert.equal(answer.value?.frames.length, 3, JSON.stringify(answer));
      assert.deepEqual(seekTimes(), times);
    }
  });

  test('a photo is one still read by the image demuxer as that one file, with no seek and no probe', async () => {
    const photo = pick('shot.JPG', bytes.jpeg);
    const answer = await preview(photo);
    assert.deepEqual(answer.value?.frames.map((f) => f.name), ['preview-1.jpg']);
    assert.deepEqual(answer.value && { kind: answer.value.kind, contentType: answer.value.contentType, fileName: answer.value.fileName }, { kind: 'image', contentType: 'image/jpeg', fileName: 'shot.JPG' });
    const [[program, ...args]] = runs();
    assert.equal(program, 'ffmpeg');
    assert.equal(runs().length, 1);
    const out = args.at(-2);
    assert.deepEqual(args, ['-y', '-f', 'image2', '-pattern_type', 'none', '-i', `file:${photo}`, '-vf', 'scale=min(960\\,iw):-2', '-frames:v', '1', '-q:v', '3', out, '600']);
  });

  test('the first still that fails ends the preview, and no temporary still is left', async () => {
    const clip = pick('clip.mp4', bytes.mp4);
    setProbe('10');
    const rows = [
      [['fail'], 1, refusal('manual_preview_failed', messages.stillFailed)],
      [['write', 'signal'], 2, refusal('manual_preview_failed', messages.stillFailed)],
      // ffmpeg 5.1 can exit 0 having written nothing: that is no still either.
      [['write', 'write', 'empty'], 3, refusal('manual_preview_failed', messages.stillFailed)],
      [['empty'], 1, refusal('manual_preview_failed', messages.stillFailed)],
    ];
    for (const [actions, ran, answer] of rows) {
      rmSync(path.join(control, 'runs.tsv'), { force: true });
      rmSync(path.join(control, 'ffmpeg.count'), { force: true });
      plan(...actions);
      assert.deepEqual(await preview(clip), answer, actions.join(' '));
      assert.equal(seekTimes().length, ran);
      assert.deepEqual(readdirSync(temp), []);
    }
  });

  test('a still that comes out empty is taken once more at the last frame, with one stream probe', async () => {
    const clip = pick('clip.mp4', bytes.mp4);
    setProbe('3');
    const input = `file:${clip}`;
    const last = (...seek) => ['-y', ...seek, '-i', input, '-vf', 'scale=min(960\\,iw):-2', '-update', '1', '-q:v', '3'];
    const stream = (entries, fileStart = '0.000000') => `stream|${entries}\nformat|start_time=${fileStart}\n`;
    const seek = (time) => last('-noaccurate_seek', '-ss', String(time));
    // [plan, what ffprobe says of the video stream and the file, the answer, the ffmpeg runs after
    // the first still's]
    const rows = [
      // A long stream: half a frame before its end, inside its last frame.
      ['write write empty write', stream('avg_frame_rate=30/1|start_time=0.000000|duration=24.000000|nb_frames=720'), 3, [seek(24 - 24 / 720 / 2)]],
      // Where the picture starts after the sound, "-ss" counts from the file's start, not the picture's.
      ['write write empty write', stream('avg_frame_rate=120/1|start_time=1.500000|duration=3.000000|nb_frames=360', '1.476009'), 3,
        [seek(1.5 - 1.476009 + 3 - 3 / 360 / 2)]],
      // Without the header's count the rate gives the frames.
      ['write write empty write', stream('avg_frame_rate=30/1|start_time=0.000000|duration=24.000000|nb_frames=N/A'), 3, [seek(24 - 24 / 720 / 2)]],
      // A few hundred frames or fewer are decoded to the last: frames held an hour have no rate to seek by.
      ['write write empty write', stream('avg_frame_rate=1/3600|start_time=0.000000|duration=54000.000000|nb_frames=15'), 3, [last()]],
      ['write write empty write', stream('avg_frame_rate=10/1|start_time=0.000000|duration=2.400000|nb_frames=N/A'), 3, [last()]],
      // A WebM that does not say its length: its last decoded frame.
      ['write write empty write', stream('avg_frame_rate=10/1|start_time=0.000000|duration=N/A|nb_frames=N/A'), 3, [last()]],
      // Two stills past the end of a short clip: ffprobe is asked once.
      ['write empty write empty write', stream('avg_frame_rate=30/1|start_time=0.000000|duration=0.500000|nb_frames=15'), 3, [last(), last()]],
      ['write write empty empty', stream('avg_frame_rate=30/1|start_time=0.000000|duration=24.000000|nb_frames=720'),
        refusal('manual_preview_failed', messages.stillFailed), [seek(24 - 24 / 720 / 2)]],
      ['write write empty fail', stream('avg_frame_rate=10/1|start_time=0.000000|duration=2.400000|nb_frames=24'),
        refusal('manual_preview_failed', messages.stillFailed), [last()]],
      // No video stream at all: no second run.
      ['write write empty', 'format|start_time=0.000000\n', refusal('manual_preview_failed', messages.stillFailed), []],
    ];
    for (const [actions, streamAnswer, expected, retries] of rows) {
      rmSync(path.join(control, 'runs.tsv'), { force: true });
      rmSync(path.join(control, 'ffmpeg.count'), { force: true });
      plan(actions);
      writeFileSync(path.join(control, 'probe.stream.out'), streamAnswer);
      const answer = await preview(clip);
      if (typeof expected === 'number') assert.equal(answer.value?.frames.length, expected, `${actions}: ${JSON.stringify(answer)}`);
      else assert.deepEqual(answer, expected, actions);
      const all = runs();
      const probes = all.filter(([program]) => program === 'ffprobe').map(([, ...args]) => args);
      assert.deepEqual(probes, [
        ['-v', 'error', '-show_entries', 'format=duration', '-of', 'default=noprint_wrappers=1:nokey=1', input],
        ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=start_time,duration,nb_frames,avg_frame_rate:format=start_time', '-of', 'compact', input],
      ], actions);
      const again = all.filter(([program, ...args]) => program === 'ffmpeg' && args.includes('-update')).map(([, ...args]) => args.slice(0, -2));
      assert.deepEqual(again, retries, actions);
      assert.deepEqual(readdirSync(temp), []);
    }
    rmSync(path.join(control, 'probe.stream.out'));
  });

  test('without ffmpeg the preview cannot start it; a 2 GiB source still counts as pickable', async () => {
    const big = pick('big.webm', '');
    truncateSync(big, GiB2);
    assert.deepEqual(
      await preview(big, noTools),
      refusal('manual_preview_tool_unavailable', `プレビュー生成用のffmpegを起動できません: ${messages.enoent}`),
    );
    assert.deepEqual(readdirSync(temp), []);
    assert.equal((await preview(big)).value?.frames.length, 3);
  });

  test('the checks of the picked file come before any program runs', async () => {
    const rows = [
      [pick('notes.gif', bytes.gif), refusal('manual_source_type_unsupported', messages.extension)],
      [pick('a.png', bytes.pdf), refusal('manual_source_type_unsupported', messages.content)],
      [pick('empty.png', ''), refusal('manual_source_size_invalid', messages.size)],
      [picked, refusal('manual_source_missing', messages.notFile)],
    ];
    for (const [source, answer] of rows) assert.deepEqual(await preview(source), answer, source);
    assert.deepEqual(runs(), []);
    assert.equal(lstatSync(picked).isDirectory(), true);
  });
});
