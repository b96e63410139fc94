// The library's schema checks through tolmira-dispatch, where a crash would end the driver: patterns
// over values of 100,000 characters, a schema whose references form a cycle, divisors, a check that
// runs out of its work and `false` subschemas, through validate_library and preflight_registration.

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

// A library of one image asset "logo" (with `changes` to its metadata) under `schema` (a value, or
// the schema file's text); a source file outside the root. A `number` takes the place of the text
// "NUMBER" in the asset's files, for numbers JSON.stringify cannot write.
function library(name, schema, changes = {}, number = undefined) {
  const root = path.join(base, name);
  write(path.join(root, 'accounts/catalog.json'), JSON.stringify({
    accounts: [{ slug: 'acme', displayName: 'Acme', status: 'active', icon: 'A', enabledAssetTypes: ['image'] }],
  }));
  const logo = metadata('logo', 'logo.png', png, changes);
  const asWritten = (text) => (number === undefined ? text : text.replaceAll('"NUMBER"', number));
  write(path.join(root, 'public/images/logo.png'), png);
  write(path.join(root, 'public/images/logo.png.asset.json'), asWritten(fileText(logo)));
  write(path.join(root, 'public/catalog.json'), asWritten(fileText([logo])));
  write(path.join(root, 'public/asset.schema.json'), typeof schema === 'string' ? schema : JSON.stringify(schema));
  const source = path.join(base, `${name}-source.jpg`);
  write(source, readFileSync(path.join(repo, 'src/library/tests/media/still.jpg')));
  return { root, source };
}

// Catalog, sidecars and schema (a value or a text) of a library whose media are in place.
function writeLibrary(root, records, schema) {
  write(path.join(root, 'accounts/catalog.json'), JSON.stringify({
    accounts: [{ slug: 'acme', displayName: 'Acme', status: 'active', icon: 'A', enabledAssetTypes: ['image'] }],
  }));
  for (const record of records) write(path.join(root, `public${record.path}.asset.json`), fileText(record));
  write(path.join(root, 'public/catalog.json'), fileText(records));
  write(path.join(root, 'public/asset.schema.json'), typeof schema === 'string' ? schema : JSON.stringify(schema));
}

// The processor time a process has used, its threads together, in seconds.
function processorSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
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

  test('a schema the check could not finish, or whose divisor would end the driver, does not compile', async () => {
    const cyclic = ' at the same place of the value, without descending into a member or an item: cyclic references are not supported';
    const cases = [
      [{ $ref: '#' }, `the subschema at # leads back to #${cyclic}`],
      [{ definitions: { a: { $ref: '#/definitions/b' }, b: { allOf: [{ $ref: '#/definitions/a' }] } }, $ref: '#/definitions/a' },
        `the subschema at #/definitions/b/allOf/0 leads back to #/definitions/a${cyclic}`],
      [{ properties: { id: { multipleOf: '0' } } }, 'multipleOf at #/properties/id/multipleOf must be a number greater than 0'],
      [{ $schema: 'http://json-schema.org/draft-03/schema#', properties: { id: { divisibleBy: '0' } } },
        'divisibleBy at #/properties/id/divisibleBy must be a number greater than 0'],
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

  test('a reference to a keyword\'s own map is the schema its object is, never a failed command', async () => {
    for (const keyword of ['definitions', 'properties', 'patternProperties', 'dependencies']) {
      const { root } = library(`map-${keyword}`, { $ref: `#/${keyword}`, [keyword]: { a: {} } });
      const health = await driver.call('validate_library', { root });
      assert.equal(health.ok, true, JSON.stringify(health));
      assert.deepEqual(health.value.errors, [], keyword);

      const refusing = library(`map-not-${keyword}`, {
        allOf: [{ properties: { label: { $ref: `#/${keyword}` } } }], [keyword]: { not: {} },
      });
      const refused = await driver.call('validate_library', { root: refusing.root });
      assert.equal(refused.ok, true, JSON.stringify(refused));
      assert.deepEqual(refused.value.errors, findingsOf(refusing.root, '/label',
        "Target should not validate against schema specified in 'not' constraint."), keyword);
    }
  });

  test('numbers are compared and divided as written, and a finding names a bound as written', async () => {
    const at = (bound) => `{"properties": {"technical": {"properties": {"n": ${bound}}}}}`;
    const cases = [
      [at('{"maximum": 3}'), '4', 'Expected number less than or equal to 3'],
      [at('{"minimum": 9007199254740993}'), '9007199254740992', 'Expected number greater than or equal to 9007199254740993'],
      [at('{"maximum": 18446744073709551616}'), '18446744073709551617', 'Expected number less than or equal to 18446744073709551616'],
      [at('{"minimum": -9223372036854775808}'), '-9223372036854775809', 'Expected number greater than or equal to -9223372036854775808'],
      [at('{"const": 18446744073709551616}'), '18446744073709551617', "Failed to match expected value set by 'const' constraint."],
      [at('{"multipleOf": 3}'), '-9223372036854775809', undefined],
      [at('{"multipleOf": 3}'), '1234567890123456789012345678901234567891', 'Value should be a multiple of 3'],
      [at('{"enum": [1234567890123456789012345678901234567890]}'), '1234567890123456789012345678901234567890.0', undefined],
      [at('{"uniqueItems": true}'), '[18446744073709551616, 18446744073709551617]', undefined],
      [at('{"maximum": 0.1}'), '0.10000000000000000001', 'Expected number less than or equal to 0.1'],
    ];
    for (const [index, [schema, number, detail]] of cases.entries()) {
      const { root } = library(`number-${index}`, schema, { technical: { bytes: png.length, format: 'png', n: 'NUMBER' } }, number);
      const health = await driver.call('validate_library', { root });
      assert.equal(health.ok, true, JSON.stringify(health));
      assert.deepEqual(health.value.errors, detail === undefined ? [] : findingsOf(root, '/technical/n', detail),
        `${schema} on ${number}`);
    }
  });

  test('a check that runs out of its work is a finding, and a refusal of the registration', async () => {
    const values = Array.from({ length: 20_000 }, (_, i) => `v${i}`);
    const schema = { properties: { tags: { items: { not: { enum: values } } } } };
    const { root, source } = library('work', schema);
    const health = await driver.call('validate_library', { root });
    assert.equal(health.ok, true, JSON.stringify(health).slice(0, 2000));
    assert.deepEqual(health.value.errors, []);
    const tags = Array.from({ length: 5_000 }, (_, i) => `タグ${i}`);
    const refused = await driver.call('preflight_registration', { root, input: input(source, { tags }) });
    assert.deepEqual(refused, {
      ok: false,
      error: {
        code: 'asset_schema_work_exceeded',
        message: 'asset.schema.json による検査が作業量の上限に達したため、完了できませんでした。',
        path: path.join(root, 'public/asset.schema.json'),
      },
    });

    const { root: heavy } = library('work-catalog', schema, { tags });
    const unhealthy = await driver.call('validate_library', { root: heavy });
    assert.equal(unhealthy.ok, true, JSON.stringify(unhealthy).slice(0, 2000));
    assert.equal(unhealthy.value.ok, false);
    assert.deepEqual(unhealthy.value.errors.map((found) => [found.code, found.assetId, found.path]), [
      ['asset_schema_work_exceeded', 'logo', path.join(heavy, 'public/catalog.json')],
      ['asset_schema_work_exceeded', 'logo', path.join(heavy, 'public/images/logo.png.asset.json')],
    ]);
  });

  test('schemas that once held validation for minutes are answered in about a second a value', async () => {
    const references = Array.from({ length: 1_000 }, () => ({ $ref: '#/definitions/d' }));
    const required = { definitions: { d: { required: Array.from({ length: 1_000_000 }, (_, i) => `n${i}`) } }, allOf: references };
    const patterns = { properties: { tags: { items: { allOf: Array.from({ length: 1_000 }, () => ({ pattern: '^(a+)+$' })) } } } };
    const cases = [
      ['6 MB of required names on one asset', required, 1, 'ロゴ', 20],
      ['24 kB of patterns on eight assets', patterns, 8, `${'a'.repeat(22)}!`, 60],
      ['24 kB of patterns on eight assets whose tags it takes', patterns, 8, 'a'.repeat(22), 60],
    ];
    for (const [index, [name, schema, assets, tag, processorLimit]] of cases.entries()) {
      const root = path.join(base, `slow-${index}`);
      const records = Array.from({ length: assets }, (_, i) => {
        const media = Buffer.concat([png, Buffer.from(`asset ${i}`)]);
        write(path.join(root, `public/images/a${i}.png`), media);
        return metadata(`asset-${i}`, `a${i}.png`, media, { tags: Array(14).fill(tag) });
      });
      writeLibrary(root, records, schema);
      const before = processorSeconds(driver.pid);
      const started = Date.now();
      const health = await driver.call('validate_library', { root }, 180_000);
      const seconds = processorSeconds(driver.pid) - before;
      console.log(`${name}: ${(Date.now() - started) / 1000} s, ${seconds.toFixed(2)} s of processor time`);
      assert.equal(health.ok, true, JSON.stringify(health).slice(0, 2000));
      assert.ok(seconds < processorLimit, `${name}: ${seconds} s of processor time`);
      const codes = health.value.errors.map((found) => found.code);
      assert.deepEqual(codes, tag.endsWith('!') || assets === 1 ? Array(2 * assets).fill('asset_schema_work_exceeded') : [], name);
    }
  });

  test('heavy assets are never flagged by the fixture schema or a realistic one', async () => {
    const realistic = readFileSync(path.join(repo, 'src/library/schema/tests/realistic.asset.schema.json'), 'utf8');
    const root = path.join(base, 'heavy');
    const records = Array.from({ length: 100 }, (_, i) => {
      const media = Buffer.concat([png, Buffer.from(`heavy ${i}`)]);
      write(path.join(root, `public/images/heavy-${i}.png`), media);
      return metadata(`heavy-${i}`, `heavy-${i}.png`, media, {
        label: `重い素材 ${i}`,
        description: '説明文の一部です。'.repeat(223),
        tags: Array.from({ length: 50 }, (_, k) => `タグ${String((i + 3 * k) % 200).padStart(3, '0')}`),
        aliases: Array.from({ length: 50 }, (_, k) => `heavy-${i}-alias-${k}`),
        technical: { bytes: media.length, format: 'png', mimeType: 'image/png', width: 1920, height: 1080 },
      });
    });
    for (const schema of [readFileSync(path.join(repo, 'tests/e2e/fixtures/library-root/public/asset.schema.json'), 'utf8'), realistic]) {
      writeLibrary(root, records, schema);
      const health = await driver.call('validate_library', { root }, 60_000);
      assert.equal(health.ok, true, JSON.stringify(health).slice(0, 2000));
      assert.deepEqual(health.value.errors, []);
      assert.equal(health.value.ok, true);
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
