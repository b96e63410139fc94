// register_asset and update_asset through tolmira-dispatch on small libraries: the refusals that
// ask for a new preflight or a reload, an accepted merge, a real update, and a driver killed at
// random moments of a registration, after which the next load leaves the library as it was before
// or as the registration left it, never in between.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { dispatchPath, startDispatch } from './dispatch.mjs';
import { fileText, metadata, schema, sha256, treeHash, write } from './library_files.mjs';

const skip = existsSync(dispatchPath) ? false : 'needs build/tolmira-dispatch';
const ffmpegSkip = spawnSync('ffmpeg', ['-version']).status === 0 ? false : 'needs ffmpeg';
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const png = readFileSync(path.join(repo, 'src/library/tests/media/still.png'));
const jpeg = readFileSync(path.join(repo, 'src/library/tests/media/still.jpg'));

let base;
let locks;
let driver;

// A healthy library: the PNG as "logo", one more image, and `extra` further small images (for
// the kill trials), acme taking the asset types `types`; a PNG and a JPEG source outside the root.
function library(name, extra = 0, types = ['image']) {
  const root = path.join(base, name);
  write(path.join(root, 'accounts/catalog.json'), JSON.stringify({
    accounts: [{ slug: 'acme', displayName: 'Acme', status: 'active', icon: 'A', enabledAssetTypes: types }],
  }));
  const assets = [
    [metadata('logo', 'logo.png', png, { aliases: ['ロゴ旧版'] }), png],
    [metadata('mark', 'mark.png', 'mark bytes'), 'mark bytes'],
  ];
  for (let i = 0; i < extra; i += 1) {
    const media = `filler bytes ${i}`;
    assets.push([metadata(`filler-${String(i).padStart(4, '0')}`, `filler-${i}.png`, media), media]);
  }
  for (const [asset, media] of assets) {
    write(path.join(root, 'public', asset.path), media);
    write(path.join(root, 'public', `${asset.path}.asset.json`), fileText(asset));
  }
  const sorted = assets.map(([asset]) => asset).sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  write(path.join(root, 'public/catalog.json'), fileText(sorted));
  write(path.join(root, 'public/asset.schema.json'), JSON.stringify(schema));
  const source = path.join(base, `${name}-source.png`);
  write(source, png);
  const photo = path.join(base, `${name}-photo.jpg`);
  write(photo, jpeg);
  return { root, source, photo };
}

function input(source, changes = {}) {
  return {
    sourcePath: source,
    type: 'image',
    filename: 'new-logo.png',
    label: '新しいロゴ',
    description: '登録テスト用の画像です。',
    accountScopes: ['acme'],
    tags: ['ロゴ', '背景'],
    recommendedUses: ['サムネイル'],
    avoidUses: [],
    aliases: [],
    provenance: { sourceType: 'original', source: '撮影チーム', licenseStatus: 'verified' },
    origin: { account: 'acme', episodeIds: [] },
    ...changes,
  };
}

// Published files have mode 0600, so states are compared without mode bits.
const stateOf = (root) => treeHash(root, { modes: false });

const catalogVersion = (root) => sha256(readFileSync(path.join(root, 'public/catalog.json')));
const sidecarBytes = (root, file) => readFileSync(path.join(root, 'public/images', `${file}.asset.json`));

async function preflighted(root, args) {
  const answer = await driver.call('preflight_registration', { root, input: args });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
}

function register(root, args, preflight, mergeDuplicate, via = driver) {
  return via.call('register_asset', {
    root,
    input: args,
    expectedChecksum: preflight.checksum.value,
    expectedCatalogVersion: preflight.catalogVersion,
    mergeDuplicate,
  });
}

before(() => {
  base = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-register-')));
  locks = path.join(base, 'locks');
  mkdirSync(locks);
  driver = startDispatch({ TMPDIR: locks });
});

after(async () => {
  await driver?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

describe('register_asset', { skip }, () => {
  test('a catalog changed since the preflight asks for a new preflight, before the source is read', async () => {
    const { root, photo } = library('stale');
    const args = input(photo, { filename: 'photo.jpg' });
    const seen = await preflighted(root, args);
    const treeBefore = stateOf(root);
    rmSync(photo);
    const answer = await register(root, args, { ...seen, catalogVersion: sha256('an older catalog') }, false);
    assert.deepEqual(answer, {
      ok: false,
      error: {
        code: 'registration_catalog_changed',
        message: '素材カタログが事前確認時から更新されました。最新状態を読み込み、もう一度事前確認してください。',
        path: path.join(root, 'public/catalog.json'),
      },
    });
    assert.equal(stateOf(root), treeBefore);
  });

  test('a new file is written as a new asset', async () => {
    const { root, photo } = library('new');
    const args = input(photo, { filename: 'photo.jpg' });
    const seen = await preflighted(root, args);
    const answer = await register(root, args, seen, false);
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.deepEqual(Object.keys(answer.value), ['deduplicated', 'metadata', 'assetCount']);
    assert.equal(answer.value.deduplicated, false);
    assert.deepEqual(answer.value.metadata, seen.proposedMetadata);
    assert.equal(answer.value.assetCount, 3);
    assert.deepEqual(readFileSync(path.join(root, 'public/images/photo.jpg')), jpeg);
    assert.deepEqual(JSON.parse(sidecarBytes(root, 'photo.jpg')), seen.proposedMetadata);
    assert.equal((lstatSync(path.join(root, 'public/images/photo.jpg')).mode & 0o777).toString(8), '600');
    assert.deepEqual(readdirSync(root).sort(), ['accounts', 'public']);
  });

  test('a duplicate needs consent; with it the duplicate gains the lists and the offered path', async () => {
    const { root, source } = library('merge');
    const args = input(source, { aliases: ['新ロゴ'] });
    const seen = await preflighted(root, args);
    const treeBefore = stateOf(root);

    const refused = await register(root, args, seen, false);
    assert.deepEqual(refused, {
      ok: false,
      error: {
        code: 'duplicate_confirmation_required',
        message: '同じ内容の素材「logo」が登録済みです。差分を確認して統合を明示承認してください。',
        path: '/images/logo.png',
      },
    });
    assert.equal(stateOf(root), treeBefore);

    const merged = await register(root, args, seen, true);
    assert.equal(merged.ok, true, JSON.stringify(merged));
    assert.equal(merged.value.deduplicated, true);
    assert.equal(merged.value.assetCount, 2);
    const result = merged.value.metadata;
    assert.equal(result.id, 'logo');
    assert.deepEqual(result.accountScopes, ['all']);
    assert.deepEqual(result.tags, ['ロゴ', '背景']);
    assert.deepEqual(result.recommendedUses, ['サムネイル']);
    assert.deepEqual(result.aliases, ['ロゴ旧版', '新ロゴ', '/images/new-logo.png']);
    assert.equal(result.label, seen.duplicate.label);
    assert.deepEqual(JSON.parse(sidecarBytes(root, 'logo.png')), result);
    assert.equal(existsSync(path.join(root, 'public/images/new-logo.png')), false);
    assert.deepEqual(readFileSync(path.join(root, 'public/images/logo.png')), png);
    const health = await driver.call('validate_library', { root });
    assert.equal(health.value.ok, true, JSON.stringify(health));
  });

  test('a duplicate whose proposed id belongs to another asset is refused even with consent', async () => {
    const { root, source } = library('other-owner');
    const args = input(source, { filename: 'mark.png' });
    const seen = await preflighted(root, args);
    assert.equal(seen.duplicate.id, 'logo');
    assert.equal(seen.pathConflict.id, 'mark');
    const treeBefore = stateOf(root);
    const answer = await register(root, args, seen, true);
    assert.deepEqual(answer, {
      ok: false,
      error: {
        code: 'registration_conflict_other_asset',
        message: '同一内容の素材「logo」とは別の素材「mark」が生成予定IDまたはパスを使用しています。ファイル名を変更してください。',
        path: '/images/mark.png',
      },
    });
    assert.equal(stateOf(root), treeBefore);
  });

  test('a file changed since the preflight asks for a new preflight', async () => {
    const { root, photo } = library('changed');
    const args = input(photo, { filename: 'photo.jpg' });
    const seen = await preflighted(root, args);
    const answer = await register(root, args, { ...seen, checksum: { value: sha256('other') } }, false);
    assert.equal(answer.ok, false);
    assert.equal(answer.error.code, 'registration_checksum_changed');
    assert.equal(answer.error.path, photo);
  });
});

describe('update_asset', { skip }, () => {
  const patch = { label: '更新したロゴ', tags: ['重複', '重複'] };

  test('a version other than the sidecar\'s asks for a reload and changes nothing', async () => {
    const { root } = library('update-stale');
    const treeBefore = stateOf(root);
    for (const expectedVersion of ['', sha256('an older sidecar')]) {
      const answer = await driver.call('update_asset', { root, assetId: 'logo', expectedVersion, patch });
      assert.deepEqual(answer, {
        ok: false,
        error: {
          code: 'metadata_version_conflict',
          message: '素材メタデータが編集開始後に更新されました。最新状態を再読み込みして編集し直してください。',
          path: path.join(root, 'public/images/logo.png.asset.json'),
        },
      }, expectedVersion);
    }
    assert.equal(stateOf(root), treeBefore);
  });

  test('a real update rewrites the sidecar and the catalog and answers the new sidecar\'s digest', async () => {
    const { root } = library('update');
    const loaded = await driver.call('load_library', { root });
    const record = loaded.value.assets.find((asset) => asset.id === 'logo');
    assert.equal(record.metadataVersion, sha256(sidecarBytes(root, 'logo.png')));

    const answer = await driver.call('update_asset', {
      root, assetId: 'logo', expectedVersion: record.metadataVersion, patch,
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.deepEqual(Object.keys(answer.value), ['metadata', 'metadataVersion', 'assetCount']);
    const onDisk = sidecarBytes(root, 'logo.png');
    assert.equal(answer.value.metadataVersion, sha256(onDisk));
    assert.deepEqual(JSON.parse(onDisk), answer.value.metadata);
    assert.equal(answer.value.metadata.label, '更新したロゴ');
    assert.deepEqual(answer.value.metadata.tags, ['重複', '重複']);
    assert.equal(answer.value.assetCount, 2);
    const catalog = JSON.parse(readFileSync(path.join(root, 'public/catalog.json'), 'utf8'));
    assert.deepEqual(catalog.find((entry) => entry.id === 'logo'), answer.value.metadata);
    assert.deepEqual(readdirSync(root).sort(), ['accounts', 'public']);

    // The version just answered is the one the next edit starts from.
    const again = await driver.call('update_asset', {
      root, assetId: 'logo', expectedVersion: answer.value.metadataVersion, patch: { description: '二度目' },
    });
    assert.equal(again.ok, true, JSON.stringify(again));
  });

  test('a patch with a key outside the record is refused before anything is read', async () => {
    // The root does not even exist: the table refuses the arguments before the command runs.
    const answer = await driver.call('update_asset', {
      root: path.join(base, 'no-such-root'), assetId: 'logo', expectedVersion: sha256('x'), patch: { id: 'other' },
    });
    assert.equal(answer.ok, false);
    assert.equal(typeof answer.error, 'string', JSON.stringify(answer));
    assert.equal(answer.error, 'invalid args `patch` for command `update_asset`: unknown field `id`, expected one of '
      + '`label`, `description`, `accountScopes`, `tags`, `recommendedUses`, `avoidUses`, `aliases`, `provenance`, `origin`');
  });
});

// `trials` registrations of `args(library)`, each on a fresh library from `make(name)` in a driver
// of its own, killed at a random moment of an uninterrupted one's duration, then a load in another
// driver: the library must then be healthy, without a journal or anything a registration leaves at
// the root, and in its before- or its after-state. Returns how many trials landed on each side.
async function killTrials({ make, args, trials }) {
  const template = make('template');
  const seen = await preflighted(template.root, args(template));

  // The after-state and how long an uninterrupted registration takes.
  const beforeState = stateOf(template.root);
  const started = process.hrtime.bigint();
  const done = await register(template.root, args(template), seen, false);
  const durationMs = Number(process.hrtime.bigint() - started) / 1e6;
  assert.equal(done.ok, true, JSON.stringify(done));
  const afterState = stateOf(template.root);

  const outcomes = { before: 0, after: 0, durationMs };
  for (let trial = 0; trial < trials; trial += 1) {
    const made = make(`${trial}`);
    const { root } = made;
    assert.equal(stateOf(root), beforeState);
    const victim = startDispatch({ TMPDIR: locks });
    // An answered call first, so the delay counts from a driver that is ready.
    await victim.call('validate_library', { root: path.join(base, 'no-such-root') });
    const delayMs = Math.random() * durationMs * 1.1;
    const answer = register(root, args(made), seen, false, victim).catch(() => null);
    await new Promise((resolve) => setTimeout(resolve, delayMs));
    await victim.kill();
    await answer;
    const when = `trial ${trial} (${delayMs.toFixed(1)} ms of ${durationMs.toFixed(1)})`;

    const loaded = await driver.call('load_library', { root }, 120_000);
    assert.equal(loaded.ok, true, `${when}: ${JSON.stringify(loaded)}`);
    assert.equal(loaded.value.health.ok, true, `${when}: ${JSON.stringify(loaded.value.health)}`);
    assert.equal(existsSync(path.join(root, '.velmora-asset-manager-registration-journal.json')), false, when);
    // A kill during preparation, before the journal existed, leaves its working directory (and
    // the journal's temporary file) that no journal names; the load removes them too, since the
    // killed driver is gone. Nothing was published then, so the library must be as before.
    const strays = readdirSync(root).filter((name) =>
      name.startsWith('.velmora-asset-manager-registration-') ||
      name.startsWith('..velmora-asset-manager-registration-journal.json.registration-'));
    assert.deepEqual(strays, [], `${when}: left at the root after the load`);
    const state = stateOf(root);
    assert.ok(state === beforeState || state === afterState,
      `${when}: neither before nor after: ${readdirSync(root).join(', ')}; public: ${readdirSync(path.join(root, 'public')).join(', ')}`);
    outcomes[state === beforeState ? 'before' : 'after'] += 1;
    rmSync(root, { recursive: true, force: true });
  }
  return outcomes;
}

describe('register_asset killed at random moments', { skip }, () => {
  test('the next load leaves the library in its before- or its after-state, healthy', async () => {
    const assets = 300;
    const outcomes = await killTrials({
      make: (name) => library(`kill-${name}`, assets),
      args: ({ photo }) => input(photo, { filename: 'photo.jpg' }),
      trials: 30,
    });
    // Which side each trial landed on depends on timing; the figures show the spread.
    console.log(`kill trials: ${outcomes.before} before-state, ${outcomes.after} after-state ` +
      `(registration ${outcomes.durationMs.toFixed(1)} ms on ${assets + 2} assets)`);
  });
});

describe('register_asset of a new asset type killed at random moments', { skip: skip || ffmpegSkip }, () => {
  test('no kill leaves its type directory, or anything else, outside the before- and after-state', async () => {
    // A real WAV, made here; the library has no audio directory until the registration makes it.
    const wav = path.join(base, 'chime.wav');
    const made = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i',
      'sine=frequency=440:duration=0.3', '-ar', '8000', '-ac', '1', '-y', wav]);
    assert.equal(made.status, 0, String(made.stderr));
    const make = (name) => {
      const files = library(`new-type-${name}`, 100, ['image', 'audio']);
      assert.equal(existsSync(path.join(files.root, 'public/audio')), false);
      return files;
    };
    const args = () => input(wav, { type: 'audio', filename: 'chime.wav', tags: ['効果音'] });
    const outcomes = await killTrials({
      make,
      args,
      trials: 140,
    });
    console.log(`new-type kill trials: ${outcomes.before} before-state, ${outcomes.after} after-state ` +
      `(registration ${outcomes.durationMs.toFixed(1)} ms on 102 assets)`);
  });
});
