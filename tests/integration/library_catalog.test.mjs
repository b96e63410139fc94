// Loading, validation and search of a whole library through tolmira-dispatch, and the root's lock
// held by another process (util-linux flock): validation and loading wait for it, search and
// account loading do not.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { dispatchPath, startDispatch } from './dispatch.mjs';
import { fileText, metadata, schema, sha256, write } from './library_files.mjs';

const skip = existsSync(dispatchPath) ? false : 'needs build/tolmira-dispatch';

let base;
let lockDir;
const drivers = [];

// A healthy library of two images, in a directory of its own.
function library(name) {
  const root = path.join(base, name);
  write(path.join(root, 'accounts/catalog.json'), JSON.stringify({ accounts: [{ slug: 'acme', displayName: 'Acme', status: 'active', icon: 'A', enabledAssetTypes: ['image'] }] }));
  const assets = [metadata('logo', 'logo.png', 'logo bytes'), metadata('mark', 'mark.png', 'mark bytes')];
  for (const [asset, media] of [[assets[0], 'logo bytes'], [assets[1], 'mark bytes']]) {
    write(path.join(root, 'public', asset.path), media);
    write(path.join(root, 'public', `${asset.path}.asset.json`), fileText(asset));
  }
  write(path.join(root, 'public/catalog.json'), fileText(assets));
  write(path.join(root, 'public/asset.schema.json'), JSON.stringify(schema));
  return root;
}

function driver() {
  const d = startDispatch({ TMPDIR: lockDir });
  drivers.push(d);
  return d;
}

// Resolves with the answer, or with 'pending' when none came within `ms`.
function within(promise, ms) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve('pending'), ms))]);
}

before(() => {
  base = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-catalog-')));
  lockDir = path.join(base, 'locks');
  mkdirSync(lockDir);
});

after(async () => {
  await Promise.all(drivers.map((d) => d.close()));
  if (base) rmSync(base, { recursive: true, force: true });
});

describe('library commands', { skip }, () => {
  test('load, validate and search a healthy library', async () => {
    const root = library('healthy');
    const d = driver();
    const loaded = await d.call('load_library', { root });
    assert.equal(loaded.ok, true, JSON.stringify(loaded));
    assert.deepEqual(Object.keys(loaded.value), ['root', 'accounts', 'assets', 'health']);
    assert.deepEqual(Object.keys(loaded.value.health), ['ok', 'assetCount', 'validatedAt', 'errors']);
    assert.equal(loaded.value.health.ok, true, JSON.stringify(loaded.value.health.errors));
    assert.match(loaded.value.health.validatedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const [logo] = loaded.value.assets;
    assert.deepEqual(Object.keys(logo).slice(-3), ['previewPath', 'metadataPath', 'metadataVersion']);
    assert.equal(logo.previewPath, path.join(root, 'public/images/logo.png'));
    assert.equal(logo.metadataVersion, sha256(fileText(metadata('logo', 'logo.png', 'logo bytes'))));

    const found = await d.call('search_assets', { root, query: { audience: 'common', page: 1, pageSize: 1, keyword: '　MARK ' } });
    assert.deepEqual(found.value.items.map((item) => item.id), ['mark']);
    assert.deepEqual([found.value.total, found.value.page, found.value.pageSize], [1, 1, 1]);

    const brand = await d.call('search_assets', { root, query: { audience: 'brand', page: 1 } });
    assert.deepEqual(brand, { ok: false, error: { code: 'invalid_search', message: 'ブランド素材の検索にはアカウントの指定が必要です。' } });
  });

  test('an unhealthy library answers its findings', async () => {
    const root = library('broken');
    write(path.join(root, 'public/images/stray.png'), 'stray');
    const health = await driver().call('validate_library', { root });
    assert.equal(health.ok, true);
    assert.equal(health.value.ok, false);
    assert.deepEqual(health.value.errors, [{
      code: 'orphan_runtime_file',
      message: 'カタログまたはコレクションに登録されていない素材ファイルです。',
      path: path.join(root, 'public/images/stray.png'),
    }]);
  });

  test('a small catalog of many broken entries answers a bounded list of findings', async () => {
    const root = library('many');
    write(path.join(root, 'public/catalog.json'), `[${Array(100_000).fill('{}').join(',')}]`);
    const answer = await driver().call('validate_library', { root }, 120_000);
    assert.equal(answer.ok, true);
    assert.equal(answer.value.ok, false);
    assert.equal(answer.value.assetCount, 100_000);
    assert.equal(answer.value.errors.length, 10_001);
    const last = answer.value.errors.at(-1);
    assert.equal(last.code, 'validation_issues_truncated');
    assert.equal(last.path, root);
    assert.match(last.message, /^検証エラーが多すぎるため、残りの \d+ 件は省略しました。$/);
  });

  test('a catalog and a schema linked to copies outside public are not served', async () => {
    const root = library('linked');
    for (const name of ['catalog.json', 'asset.schema.json']) {
      const copy = path.join(base, 'linked-outside', name);
      write(copy, readFileSync(path.join(root, 'public', name), 'utf8'));
      rmSync(path.join(root, 'public', name));
      symlinkSync(copy, path.join(root, 'public', name));
    }
    const d = driver();
    const health = await d.call('validate_library', { root });
    assert.equal(health.value.ok, false);
    assert.deepEqual(health.value.errors.slice(0, 2), [
      { code: 'asset_catalog_invalid', message: '素材カタログを読み込めません: public ディレクトリの外を参照しています', path: path.join(root, 'public/catalog.json') },
      { code: 'asset_schema_invalid', message: 'asset.schema.json を読み込めません: public ディレクトリの外を参照しています', path: path.join(root, 'public/asset.schema.json') },
    ]);
    const loaded = await d.call('load_library', { root });
    assert.deepEqual(loaded.value.assets, []);
    const found = await d.call('search_assets', { root, query: { audience: 'common', page: 1 } });
    assert.deepEqual(found, { ok: false, error: { code: 'asset_catalog_invalid', message: '素材カタログを読み込めません: public ディレクトリの外を参照しています', path: path.join(root, 'public/catalog.json') } });
  });

  test('validation waits while another process holds the lock; search and account loading do not', async () => {
    const root = library('locked');
    const lockFile = path.join(lockDir, `velmora-asset-manager-${sha256(root)}.lock`);
    // --close: flock itself holds the lock, not the sleep it starts, so ending flock frees it.
    const holder = spawn('flock', ['--exclusive', '--close', lockFile, 'sleep', '120'], { stdio: 'ignore', detached: true });
    try {
      // The lock is held once a second flock cannot take it.
      for (let i = 0; i < 600 && spawnSync('flock', ['--nonblock', lockFile, 'true']).status === 0; i += 1) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      assert.notEqual(spawnSync('flock', ['--nonblock', lockFile, 'true']).status, 0, 'flock holds the lock');

      const waiting = driver();
      const validation = waiting.call('validate_library', { root }, 120_000);
      const loading = driver().call('load_library', { root }, 120_000);
      assert.equal(await within(validation, 1_000), 'pending');
      assert.equal(await within(loading, 100), 'pending');

      const free = driver();
      const search = await within(free.call('search_assets', { root, query: { audience: 'common', page: 1 } }), 20_000);
      assert.equal(search.value?.total, 2, JSON.stringify(search));
      const accounts = await within(free.call('load_accounts', { root }), 20_000);
      assert.equal(accounts.value?.root, root, JSON.stringify(accounts));

      holder.kill('SIGTERM');
      const answered = await validation;
      assert.equal(answered.value.ok, true, JSON.stringify(answered));
      assert.equal((await loading).value.health.ok, true);
    } finally {
      // The sleep too, which outlives flock.
      try {
        process.kill(-holder.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
  });

  test('a symbolic link at the lock file refuses every locked operation of the root', async () => {
    const root = library('planted');
    const lockFile = path.join(lockDir, `velmora-asset-manager-${sha256(root)}.lock`);
    spawnSync('ln', ['-s', path.join(base, 'elsewhere'), lockFile]);
    const answer = await driver().call('validate_library', { root });
    assert.deepEqual(answer, {
      ok: false,
      error: { code: 'registration_lock_failed', message: '登録ロックが安全な通常ファイルではありません。', path: lockFile },
    });
  });
});
