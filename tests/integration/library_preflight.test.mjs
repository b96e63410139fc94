// The registration preflight through tolmira-dispatch on a small library: what a registration
// would do, every refusal with its exact text, and nothing under the root touched by any of them
// (the whole tree is hashed before and after each call).

import assert from 'node:assert/strict';
import {
  existsSync, mkdirSync, readFileSync, symlinkSync,
} from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { dispatchPath, startDispatchInBase } from './dispatch.mjs';
import { fileText, metadata, schema, sha256, treeHash, write } from './library_files.mjs';

const skip = existsSync(dispatchPath) ? false : 'needs build/tolmira-dispatch';
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const png = readFileSync(path.join(repo, 'src/library/tests/media/still.png'));
const jpeg = readFileSync(path.join(repo, 'src/library/tests/media/still.jpg'));

let base;
let driver;

// A healthy library: the PNG as "logo" (so registering it again finds a duplicate) and one more
// image; a source file outside the root.
function library(name) {
  const root = path.join(base, name);
  write(path.join(root, 'accounts/catalog.json'), JSON.stringify({
    accounts: [
      { slug: 'acme', displayName: 'Acme', status: 'active', icon: 'A', enabledAssetTypes: ['image'] },
      { slug: 'beta', displayName: 'ベータ', status: 'paused', icon: 'B', enabledAssetTypes: [] },
    ],
  }));
  const assets = [
    [metadata('logo', 'logo.png', png, { aliases: ['ロゴ旧版'], customNote: { kept: true } }), png],
    [metadata('mark', 'mark.png', 'mark bytes'), 'mark bytes'],
  ];
  for (const [asset, media] of assets) {
    write(path.join(root, 'public', asset.path), media);
    write(path.join(root, 'public', `${asset.path}.asset.json`), fileText(asset));
  }
  write(path.join(root, 'public/catalog.json'), fileText(assets.map(([asset]) => asset)));
  write(path.join(root, 'public/asset.schema.json'), JSON.stringify(schema));
  const source = path.join(base, `${name}-source.png`);
  write(source, png);
  return { root, source };
}

function input(source, changes = {}) {
  return {
    sourcePath: source,
    type: 'image',
    filename: 'new-logo.png',
    label: '　新しいロゴ ',
    description: '登録テスト用の画像です。',
    accountScopes: ['acme'],
    tags: ['ロゴ', ' 背景 ', '背景', '　'],
    recommendedUses: ['サムネイル'],
    avoidUses: [],
    aliases: [],
    provenance: { sourceType: 'original', source: '撮影チーム', licenseStatus: 'verified' },
    origin: { account: 'acme', episodeIds: ['ep-1', 'ep-1', ' '] },
    ...changes,
  };
}

// The preflight's answer, after checking that the call left the tree exactly as it was.
async function preflight(root, args) {
  const before = treeHash(root);
  const answer = await driver.call('preflight_registration', { root, input: args });
  assert.equal(treeHash(root), before, 'the preflight changed the tree under the root');
  return answer;
}

let session;
before(() => {
  session = startDispatchInBase('tolmira-preflight-');
  ({ base, driver } = session);
});

after(async () => {
  await session?.close();
});

describe('preflight_registration', { skip }, () => {
  test('a new file: its identity, checksum, catalog version, technical facts and no conflicts', async () => {
    const { root } = library('ready');
    const source = path.join(base, 'photo.jpg');
    write(source, jpeg);
    const answer = await preflight(root, input(source, { filename: 'new-logo.jpg' }));
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const result = answer.value;
    assert.deepEqual(Object.keys(result), [
      'checksum', 'catalogVersion', 'technical', 'proposedId', 'proposedPath', 'proposedMetadata', 'duplicate',
      'idConflict', 'pathConflict', 'mergeDiff',
    ]);
    assert.deepEqual(result.checksum, { algorithm: 'sha256', value: sha256(jpeg) });
    assert.equal(result.catalogVersion, sha256(readFileSync(path.join(root, 'public/catalog.json'))));
    assert.equal(result.proposedId, 'image-new-logo');
    assert.equal(result.proposedPath, '/images/new-logo.jpg');
    assert.deepEqual(Object.keys(result.technical), ['bytes', 'format', 'height', 'mimeType', 'width']);
    assert.equal(result.technical.bytes, jpeg.length);
    assert.equal(result.technical.mimeType, 'image/jpeg');
    assert.equal(result.duplicate, null);
    assert.equal(result.idConflict, null);
    assert.equal(result.pathConflict, null);
    assert.equal(result.mergeDiff, null);

    const proposed = result.proposedMetadata;
    assert.equal(proposed.id, 'image-new-logo');
    assert.equal(proposed.label, '新しいロゴ');
    assert.deepEqual(proposed.tags, ['ロゴ', '背景']);
    assert.deepEqual(proposed.origin.episodeIds, ['ep-1']);
    assert.deepEqual(proposed.technical, result.technical);
    assert.deepEqual(proposed.checksum, result.checksum);
    assert.equal('collection' in proposed, false);

    const again = await preflight(root, input(source, { filename: 'new-logo.jpg' }));
    assert.equal(again.value.catalogVersion, result.catalogVersion);
  });

  test('content already in the library: the duplicate, its merge difference and the path conflict', async () => {
    const { root, source } = library('duplicate');
    const logo = JSON.parse(readFileSync(path.join(root, 'public/images/logo.png.asset.json'), 'utf8'));
    const answer = await preflight(root, input(source, { aliases: ['ロゴ旧版', '新ロゴ'] }));
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.deepEqual(answer.value.duplicate, logo);
    assert.equal(answer.value.idConflict, null);
    assert.equal(answer.value.pathConflict, null);
    assert.deepEqual(answer.value.mergeDiff, {
      accountScopes: [],
      tags: ['背景'],
      recommendedUses: ['サムネイル'],
      avoidUses: [],
      aliases: ['新ロゴ', '/images/new-logo.png'],
    });

    const same = await preflight(root, input(source, { filename: 'logo.png', accountScopes: ['all'] }));
    assert.equal(same.ok, true, JSON.stringify(same));
    assert.deepEqual(same.value.pathConflict, logo);
    assert.deepEqual(same.value.duplicate, logo);
    assert.equal(same.value.idConflict, null);
  });

  test('refusals, each with its code, text and path', async () => {
    const { root, source } = library('refusals');
    const unsafe = 'ファイル名にはディレクトリ、制御文字、相対パスを指定できません。';
    const noExtension = 'ファイル名は小文字英数字とハイフン、および対応する拡張子で指定してください。';
    const lowerCase = 'ファイル名は小文字英数字と単一ハイフン、および小文字の拡張子で指定してください。';
    const cases = [
      [{ filename: '../x.png' }, { code: 'unsafe_filename', message: unsafe }],
      [{ filename: 'x/y.png' }, { code: 'unsafe_filename', message: unsafe }],
      [{ filename: '.' }, { code: 'unsafe_filename', message: unsafe }],
      [{ filename: 'x\t.png' }, { code: 'unsafe_filename', message: unsafe }],
      [{ filename: 'x' }, { code: 'unsafe_filename', message: noExtension }],
      [{ filename: 'X.png' }, { code: 'unsafe_filename', message: lowerCase }],
      [{ filename: 'x--y.png' }, { code: 'unsafe_filename', message: lowerCase }],
      [{ filename: 'x.tar.gz' }, { code: 'unsafe_filename', message: lowerCase }],
      [{ filename: 'x.Png', type: 'nonsense' }, { code: 'unsafe_filename', message: lowerCase }],
      [{ type: 'nonsense', sourcePath: '' }, { code: 'invalid_asset_type', message: '未対応の素材タイプです。' }],
      [{ sourcePath: '' }, { code: 'source_file_invalid', message: '登録する素材ファイルを選択してください。' }],
      [{ sourcePath: path.join(base, 'missing.png') }, {
        code: 'source_file_invalid',
        message: '登録ファイルを開けません: No such file or directory (os error 2)',
        path: path.join(base, 'missing.png'),
      }],
      [{ sourcePath: base }, { code: 'source_file_invalid', message: '登録元にはファイルを指定してください。', path: base }],
      [{ filename: 'new-logo.jpg' }, {
        code: 'file_type_mismatch',
        message: '選択した素材タイプ、拡張子 .jpg、検出MIME image/png が一致しません。',
        path: source,
      }],
      [{ type: 'music', filename: 'new-logo.png' }, {
        code: 'file_type_mismatch',
        message: '選択した素材タイプ、拡張子 .png、検出MIME image/png が一致しません。',
        path: source,
      }],
    ];
    for (const [changes, error] of cases) {
      const answer = await preflight(root, input(source, changes));
      assert.deepEqual(answer, { ok: false, error }, JSON.stringify(changes));
    }
  });

  test('a destination that is not a plain file in a real type directory', async () => {
    const { root, source } = library('destination');
    mkdirSync(path.join(root, 'public/images/new-logo.png.asset.json'));
    assert.deepEqual(await preflight(root, input(source)), {
      ok: false,
      error: {
        code: 'unsafe_write_destination',
        message: '保存先は安全な通常ファイルである必要があります。',
        path: path.join(root, 'public/images/new-logo.png.asset.json'),
      },
    });

    const other = library('linked-type');
    mkdirSync(path.join(other.root, 'public/elsewhere'));
    symlinkSync('elsewhere', path.join(other.root, 'public/motion-elements'));
    assert.deepEqual(await preflight(other.root, input(other.source, { type: 'motion_element' })), {
      ok: false,
      error: {
        code: 'unsafe_write_ancestor',
        message: '素材タイプの保存先は安全な実ディレクトリである必要があります。',
        path: path.join(other.root, 'public/motion-elements'),
      },
    });
  });

  test('a pending registration journal refuses every preflight', async () => {
    const { root, source } = library('journal');
    const journal = path.join(root, '.velmora-asset-manager-registration-journal.json');
    write(journal, '{}\n');
    assert.deepEqual(await preflight(root, input(source)), {
      ok: false,
      error: {
        code: 'registration_recovery_required',
        message: '未完了の登録処理があります。ライブラリを再読み込みして復旧してから事前確認してください。',
        path: journal,
      },
    });
  });

  test('an unhealthy library, once the file checks have passed', async () => {
    const { root, source } = library('unhealthy');
    write(path.join(root, 'public/images/stray.png'), 'stray');
    assert.deepEqual(await preflight(root, input(source, { filename: 'X.png' })), {
      ok: false,
      error: { code: 'unsafe_filename', message: 'ファイル名は小文字英数字と単一ハイフン、および小文字の拡張子で指定してください。' },
    });
    assert.deepEqual(await preflight(root, input(source)), {
      ok: false,
      error: {
        code: 'library_invalid',
        message: '素材ライブラリに検証エラーがあるため、登録を開始できません。先にライブラリ状態を修復してください。',
        path: root,
      },
    });
  });

  test('an active account of an "all" asset must enable its type; an inactive one need not', async () => {
    const { root, source } = library('scopes');
    const catalog = JSON.parse(readFileSync(path.join(root, 'accounts/catalog.json'), 'utf8'));
    const all = await preflight(root, input(source, { accountScopes: ['all'] }));
    assert.equal(all.ok, true, JSON.stringify(all));

    catalog.accounts[0].enabledAssetTypes = ['music'];
    write(path.join(root, 'accounts/catalog.json'), JSON.stringify(catalog));
    assert.deepEqual(await preflight(root, input(source, { accountScopes: ['all'] })), {
      ok: false,
      error: {
        code: 'account_type_disabled',
        message: 'アカウント「Acme」では素材タイプ「image」が有効ではありません。利用範囲または素材タイプを変更してください。',
        path: path.join(root, 'accounts/catalog.json'),
      },
    });
  });
});
