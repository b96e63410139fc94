// The library's schema checks through tolmira-dispatch, where a crash would end the driver: patterns
// over values of 100,000 characters, a schema whose references form a cycle, and `false`
// subschemas, through validate_library and preflight_registration.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { dispatchPath, startDispatchInBase } from './dispatch.mjs';
import { fileText, metadata, write } from './library_files.mjs';

const skip = existsSync(dispatchPath) ? false : 'needs build/tolmira-dispatch';
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const png = readFileSync(path.join(repo, 'src/library/tests/media/still.png'));

const patternSchema = {
  $schema: 'http://json-schema.org/draft-07/schema#',
  type: 'object',
  required: ['id', 'label', 'description'],
  properties: {
    id: { type: 'string', pattern: '^[a-z0-9]+(-[a-z0-9]+)*$' },
    label: { type: 'string', pattern: '^[^<>]*$' },
    description: { type: 'string', pattern: '^[^<>]*$' },
  },
};
const patternViolation = "Failed to match regex specified by 'pattern' constraint.";
const longText = (tail = '') => `テスト用の説明${'あ'.repeat(100_000)}${tail}`;

let base;
let driver;

// A library of one image asset "logo" (with `changes` to its metadata) under `schema`; a source file
// outside the root.
function library(name, schema, changes = {}) {
  const root = path.join(base, name);
  write(path.join(root, 'accounts/catalog.json'), JSON.stringify({
    accounts: [{ slug: 'acme', displayName: 'Acme', status: 'active', icon: 'A', enabledAssetTypes: ['image'] }],
  }));
  const logo = metadata('logo', 'logo.png', png, changes);
  write(path.join(root, 'public/images/logo.png'), png);
  write(path.join(root, 'public/images/logo.png.asset.json'), fileText(logo));
  write(path.join(root, 'public/catalog.json'), fileText([logo]));
  write(path.join(root, 'public/asset.schema.json'), JSON.stringify(schema));
  const source = path.join(base, `${name}-source.jpg`);
  write(source, readFileSync(path.join(repo, 'src/library/tests/media/still.jpg')));
  return { root, source };
}

function input(source, changes = {}) {
  return {
    sourcePath: source,
    type: 'image',
    filename: 'new-photo.jpg',
    label: '新しい写真',
    description: '登録テスト用の画像です。',
    accountScopes: ['acme'],
    tags: [],
    recommendedUses: [],
    avoidUses: [],
    aliases: [],
    provenance: { sourceType: 'original', source: '撮影チーム', licenseStatus: 'verified' },
    origin: { account: 'acme', episodeIds: [] },
    ...changes,
  };
}

// The schema findings of the catalog entry and of its sidecar, in that order.
function findingsOf(root, field, detail) {
  return ['public/catalog.json', 'public/images/logo.png.asset.json'].map((file) => ({
    assetId: 'logo',
    code: 'metadata_schema_invalid',
    field,
    message: `メタデータが asset.schema.json に違反しています: ${detail}`,
    path: path.join(root, file),
  }));
}

let session;
before(() => {
  session = startDispatchInBase('tolmira-schema-');
  ({ base, driver } = session);
});

after(async () => {
  await session?.close();
});

describe('schema checks', { skip }, () => {
  test('patterns over a description of 100,000 characters: an answer, not a crash', async () => {
    const { root, source } = library('long-description', patternSchema, { description: longText() });
    const health = await driver.call('validate_library', { root });
    assert.equal(health.ok, true, JSON.stringify(health).slice(0, 2000));
    assert.deepEqual(health.value.errors, []);
    assert.equal(health.value.ok, true);

    const accepted = await driver.call('preflight_registration', { root, input: input(source, { description: longText() }) });
    assert.equal(accepted.ok, true, JSON.stringify(accepted).slice(0, 2000));
    assert.equal(accepted.value.proposedMetadata.description, longText());

    const refused = await driver.call('preflight_registration', {
      root, input: input(source, { description: longText('<') }),
    });
    assert.deepEqual(refused, {
      ok: false,
      error: { code: 'registration_metadata_invalid', message: `登録内容が asset.schema.json に違反しています: ${patternViolation}` },
    });

    const broken = library('long-description-broken', patternSchema, { description: longText('<') });
    const unhealthy = await driver.call('validate_library', { root: broken.root });
    assert.equal(unhealthy.ok, true, JSON.stringify(unhealthy).slice(0, 2000));
    assert.deepEqual(unhealthy.value.errors, findingsOf(broken.root, '/description', patternViolation));
  });

  test('a schema whose references form a cycle does not compile', async () => {
    const cases = [
      [{ $ref: '#' }, '$ref `#` at #/$ref leads back to a subschema that contains it (#): cyclic references are not supported'],
      [{ definitions: { a: { $ref: '#/definitions/b' }, b: { items: { $ref: '#/definitions/a' } } }, $ref: '#/definitions/a' },
        '$ref `#/definitions/a` at #/definitions/b/items/$ref leads back to a subschema that contains it (#/definitions/a): ' +
        'cyclic references are not supported'],
    ];
    for (const [index, [schema, detail]] of cases.entries()) {
      const { root } = library(`cycle-${index}`, schema);
      const health = await driver.call('validate_library', { root });
      assert.equal(health.ok, true, JSON.stringify(health));
      assert.deepEqual(health.value.errors, [{
        code: 'asset_schema_invalid',
        message: `asset.schema.json をコンパイルできません: ${detail}`,
        path: path.join(root, 'public/asset.schema.json'),
      }]);
    }
  });

  test('a `false` subschema is a finding wherever it applies', async () => {
    const falseHere = 'Value not permitted: the schema at this place is `false`.';
    const cases = [
      [{ properties: { label: false } }, '/label', falseHere],
      [{ properties: { tags: { items: false } } }, '/tags/0', falseHere],
      [{ propertyNames: { maxLength: 13 } }, '/recommendedUses',
        "Property name 'recommendedUses': String should be no more than 13 characters in length."],
    ];
    for (const [index, [schema, field, detail]] of cases.entries()) {
      const { root, source } = library(`false-${index}`, schema);
      const health = await driver.call('validate_library', { root });
      assert.equal(health.ok, true, JSON.stringify(health));
      assert.deepEqual(health.value.errors, findingsOf(root, field, detail), JSON.stringify(schema));
      assert.equal(health.value.ok, false);
      const preflight = await driver.call('preflight_registration', { root, input: input(source) });
      assert.equal(preflight.error?.code, 'library_invalid', JSON.stringify(preflight));
    }
  });
});
