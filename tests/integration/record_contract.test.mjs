// The contract between the native records and the interface's TypeScript types: sample answers of
// the library commands, taken from tolmira-dispatch on a library built at test time, are checked
// member by member against the interfaces the page reads them as. Both ways: a member the answer
// has and the interface lacks fails, a required member the answer lacks fails, and every member of
// a checked interface, optional ones too, must occur in at least one sample, so a member added on
// either side alone is caught. The interfaces are found by name anywhere in web/ (with the
// TypeScript compiler), not by file, so moving a types file does not break the test.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { dispatchPath, startDispatchInBase } from './dispatch.mjs';
import { fileText, metadata, schema, sha256, write } from './library_files.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const web = path.join(repo, 'web');
const typescriptPath = path.join(web, 'node_modules/typescript');
const skip = !existsSync(dispatchPath)
  ? 'needs build/tolmira-dispatch'
  : !existsSync(typescriptPath)
    ? 'needs web/node_modules (scripts/install-deps.sh)'
    : false;
const png = readFileSync(path.join(repo, 'src/library/tests/media/still.png'));

// Interfaces whose extra members the native side owns: the page reads only the members they name
// and declares the rest as `[key: string]: unknown` on purpose. Everywhere else an index signature
// stands for the further keys a library file may carry, which the samples below do not have, so a
// member outside the declared ones is a difference.
const OPEN_INTERFACES = new Set(['AccountTabConfig']);

// ---------------------------------------------------------------------------------------------
// The TypeScript side.

function sourceFiles(dir, out = []) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules' || entry.name === 'dist' || entry.name.startsWith('.')) continue;
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) sourceFiles(full, out);
    else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && !entry.name.endsWith('.d.ts')) {
      out.push(full);
    }
  }
  return out;
}

// The compiler's view of web/ and a function that gives the declared type of an exported interface
// or type alias by its name; a name declared twice is refused rather than guessed.
function loadTypes() {
  const ts = createRequire(import.meta.url)(typescriptPath);
  const program = ts.createProgram(sourceFiles(web), {
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    jsx: ts.JsxEmit.ReactJSX,
    strict: true,
    noEmit: true,
    skipLibCheck: true,
    types: [],
  });
  const checker = program.getTypeChecker();
  const declarations = new Map();
  for (const file of program.getSourceFiles()) {
    if (file.isDeclarationFile || file.fileName.includes('/node_modules/')) continue;
    for (const statement of file.statements) {
      if (!ts.isInterfaceDeclaration(statement) && !ts.isTypeAliasDeclaration(statement)) continue;
      // A file's own narrower view of a record (not exported) is not the contract.
      if (!statement.modifiers?.some((m) => m.kind === ts.SyntaxKind.ExportKeyword)) continue;
      const name = statement.name.text;
      if (!declarations.has(name)) declarations.set(name, []);
      declarations.get(name).push(statement);
    }
  }
  const typeNamed = (name) => {
    const found = declarations.get(name) ?? [];
    assert.equal(found.length, 1, `${name}: declared ${found.length} times in web/ (${found.map((d) => path.relative(web, d.getSourceFile().fileName)).join(', ')})`);
    return checker.getDeclaredTypeOfSymbol(checker.getSymbolAtLocation(found[0].name));
  };
  return { ts, checker, typeNamed };
}

// Checks `value` against `type`, noting in `seen` every member of a named interface it met, and
// returns the differences found (empty when the value fits).
function makeChecker({ ts, checker }) {
  const F = ts.TypeFlags;
  const nameOf = (type) => {
    const symbol = type.aliasSymbol ?? type.getSymbol();
    const name = symbol?.getName();
    return name && !name.startsWith('__') ? name : undefined;
  };
  const kindOf = (value) => (value === null ? 'null' : Array.isArray(value) ? 'array' : typeof value);

  function check(value, type, where, seen) {
    if (type.flags & (F.Any | F.Unknown)) return [];
    if (type.isUnion()) {
      const members = type.types.filter((t) => !(t.flags & F.Undefined));
      for (const member of members) {
        const trial = new Map();
        if (check(value, member, where, trial).length === 0) {
          for (const [key, names] of trial) for (const n of names) note(seen, key, n);
          return [];
        }
      }
      // Say what does not fit the one member a value could be meant as (`T | null` and a value).
      const candidates = members.filter((t) => !(t.flags & F.Null) || value === null);
      if (candidates.length === 1) return check(value, candidates[0], where, seen);
      return [`${where}: ${kindOf(value)} ${JSON.stringify(value)?.slice(0, 80)} is none of ${checker.typeToString(type)}`];
    }
    const wrong = (expected) => [`${where}: ${kindOf(value)} where ${expected} is declared`];
    if (type.flags & F.Null) return value === null ? [] : wrong('null');
    if (type.flags & F.StringLiteral) return value === type.value ? [] : wrong(JSON.stringify(type.value));
    if (type.flags & F.NumberLiteral) return value === type.value ? [] : wrong(String(type.value));
    if (type.flags & F.BooleanLiteral) {
      return value === (checker.typeToString(type) === 'true') ? [] : wrong(checker.typeToString(type));
    }
    if (type.flags & F.String) return typeof value === 'string' ? [] : wrong('string');
    if (type.flags & F.Number) return typeof value === 'number' ? [] : wrong('number');
    if (type.flags & F.Boolean) return typeof value === 'boolean' ? [] : wrong('boolean');
    if (checker.isArrayType(type)) {
      if (!Array.isArray(value)) return wrong(checker.typeToString(type));
      const [element] = checker.getTypeArguments(type);
      return value.flatMap((item, index) => check(item, element, `${where}[${index}]`, seen));
    }
    if (type.flags & F.Object) {
      if (kindOf(value) !== 'object') return wrong(checker.typeToString(type));
      const name = nameOf(type);
      const properties = checker.getPropertiesOfType(type);
      const index = checker.getIndexInfosOfType(type).find((info) => info.keyType.flags & F.String);
      const declared = new Set(properties.map((p) => p.getName()));
      const problems = [];
      for (const property of properties) {
        const key = property.getName();
        const owner = property.parent?.getName();
        if (!(key in value)) {
          if (!(property.flags & ts.SymbolFlags.Optional)) problems.push(`${where}.${key}: declared in ${name ?? 'the type'} but absent`);
          continue;
        }
        if (owner && !owner.startsWith('__')) note(seen, owner, key);
        problems.push(...check(value[key], checker.getTypeOfSymbol(property), `${where}.${key}`, seen));
      }
      for (const key of Object.keys(value)) {
        if (declared.has(key)) continue;
        if (index && (properties.length === 0 || OPEN_INTERFACES.has(name))) {
          problems.push(...check(value[key], index.type, `${where}.${key}`, seen));
        } else {
          problems.push(`${where}.${key}: answered (${kindOf(value[key])}) but not declared in ${name ?? checker.typeToString(type)}`);
        }
      }
      return problems;
    }
    return [`${where}: the test cannot check ${checker.typeToString(type)}`];
  }

  // Members of every named interface reached from `type`, by interface name.
  function members(type, out = new Map(), visiting = new Set()) {
    if (visiting.has(type)) return out;
    visiting.add(type);
    if (type.isUnion()) {
      for (const member of type.types) members(member, out, visiting);
    } else if (checker.isArrayType(type)) {
      members(checker.getTypeArguments(type)[0], out, visiting);
    } else if (type.flags & F.Object) {
      for (const property of checker.getPropertiesOfType(type)) {
        const owner = property.parent?.getName();
        if (owner && !owner.startsWith('__')) note(out, owner, property.getName());
        members(checker.getTypeOfSymbol(property), out, visiting);
      }
    }
    return out;
  }
  return { check, members };
}

function note(map, key, name) {
  if (!map.has(key)) map.set(key, new Set());
  map.get(key).add(name);
}

// ---------------------------------------------------------------------------------------------
// The native side: a small library with every optional member filled in somewhere.

let base;
let driver;

function library() {
  const root = path.join(base, 'contract');
  const app = {
    schemaVersion: 1,
    tabs: {
      script: { enabled: true, workflow: 'w', shareUrl: 'https://example.invalid/s', accept: ['mp4'] },
      insights: { enabled: true, workflow: 'i', knowledgeFile: 'k.json', analysesFile: 'a.json' },
    },
  };
  write(path.join(root, 'accounts/acme/app.json'), JSON.stringify(app));
  write(path.join(root, 'accounts/catalog.json'), JSON.stringify({
    accounts: [
      {
        slug: 'acme', displayName: 'Acme', status: 'active', icon: 'A', accountType: 'B',
        appConfig: 'accounts/acme/app.json', enabledAssetTypes: ['image'],
        metaBusiness: { businessId: 'b1', assetId: 'a1', instagramUsername: 'acme' },
        platformProfiles: { instagram: { username: 'acme', url: 'https://example.invalid/acme', notes: 'n' } },
      },
      { slug: 'plain', displayName: 'Plain', status: 'paused', icon: 'P', enabledAssetTypes: [] },
    ],
  }));
  const assets = [
    [metadata('logo', 'logo.png', png, {
      provenance: {
        sourceType: 'licensed', source: 's', licenseStatus: 'verified', creator: 'c', license: 'CC-BY',
        landingUrl: 'https://example.invalid/l',
      },
    }), png],
  ];
  for (const [asset, media] of assets) {
    write(path.join(root, 'public', asset.path), media);
    write(path.join(root, 'public', `${asset.path}.asset.json`), fileText(asset));
  }
  // A collection: a directory of frames, its digest the SHA-256 of the frames' digests in name order.
  const frames = [['0.png', 'frame zero'], ['1.png', 'frame one']];
  const collection = metadata('frames', 'frames', '', {
    checksum: { algorithm: 'sha256', value: sha256(frames.map(([, bytes]) => sha256(bytes)).join('')) },
    collection: { pattern: '{index}.png', frameCount: frames.length, duplicateContentAllowed: false },
  });
  for (const [name, bytes] of frames) write(path.join(root, 'public/images/frames', name), bytes);
  write(path.join(root, 'public/images/frames/collection.asset.json'), fileText(collection));
  assets.push([collection]);
  write(path.join(root, 'public/catalog.json'), fileText(assets.map(([asset]) => asset)));
  write(path.join(root, 'public/asset.schema.json'), JSON.stringify(schema));
  return root;
}

// A library whose catalog disagrees with a sidecar, so validation reports issues with an asset id,
// a path and a field.
function brokenLibrary() {
  const root = path.join(base, 'broken');
  write(path.join(root, 'accounts/catalog.json'), JSON.stringify({ accounts: [] }));
  const asset = metadata('logo', 'logo.png', png);
  write(path.join(root, 'public/images/logo.png'), png);
  write(path.join(root, 'public/images/logo.png.asset.json'), fileText({ ...asset, label: '別のラベル' }));
  write(path.join(root, 'public/catalog.json'), fileText([{ ...asset, checksum: { algorithm: 'sha256', value: 'x' } }]));
  write(path.join(root, 'public/asset.schema.json'), JSON.stringify(schema));
  return root;
}

function input(source, changes = {}) {
  return {
    sourcePath: source, type: 'image', filename: 'new-logo.png', label: '新しいロゴ', description: '説明',
    accountScopes: ['acme'], tags: ['ロゴ'], recommendedUses: [], avoidUses: [], aliases: [],
    provenance: { sourceType: 'original', source: '撮影チーム', licenseStatus: 'verified' },
    origin: { account: 'acme', episodeIds: [] },
    ...changes,
  };
}

async function value(cmd, args) {
  const answer = await driver.call(cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

async function failure(cmd, args) {
  const answer = await driver.call(cmd, args);
  assert.equal(answer.ok, false, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.error;
}

// [interface name, command, answer] for every sample.
async function samples() {
  const root = library();
  const broken = brokenLibrary();
  const fresh = path.join(base, 'fresh.png');
  write(fresh, Buffer.concat([png, Buffer.from('another image')]));
  const duplicateSource = path.join(base, 'duplicate.png');
  write(duplicateSource, png);
  const out = [];
  const add = (type, cmd, answer) => out.push([type, cmd, answer]);

  add('AccountsProbe', 'load_accounts', await value('load_accounts', { root }));
  const health = await value('validate_library', { root });
  assert.equal(health.ok, true, JSON.stringify(health.errors));
  add('LibraryHealth', 'validate_library', health);
  add('LibraryHealth', 'validate_library (broken)', await value('validate_library', { root: broken }));
  const page = await value('search_assets', { root, query: { audience: 'common', keyword: '', page: 1, pageSize: 10 } });
  add('AssetSearchPage', 'search_assets', page);
  add('AssetSearchPage', 'search_assets (brand)', await value('search_assets', {
    root, query: { audience: 'brand', keyword: '見本', account: 'acme', assetType: 'image', page: 1 },
  }));

  const duplicate = await value('preflight_registration', { root, input: input(duplicateSource, { aliases: ['別名'] }) });
  add('RegistrationPreflight', 'preflight_registration (duplicate)', duplicate);
  const conflicting = await value('preflight_registration', { root, input: input(fresh, { filename: 'logo.png' }) });
  add('RegistrationPreflight', 'preflight_registration (path conflict)', conflicting);
  const plain = await value('preflight_registration', { root, input: input(fresh) });
  add('RegistrationPreflight', 'preflight_registration', plain);
  const registered = await value('register_asset', {
    root, input: input(fresh), expectedChecksum: plain.checksum.value, expectedCatalogVersion: plain.catalogVersion,
    mergeDuplicate: false,
  });
  add('RegistrationResult', 'register_asset', registered);

  const logo = page.items.find((item) => item.id === 'logo');
  add('UpdateAssetResult', 'update_asset', await value('update_asset', {
    root, assetId: 'logo', expectedVersion: logo.metadataVersion, patch: { label: '更新したロゴ' },
  }));
  add('LibraryError', 'update_asset (stale)', await failure('update_asset', {
    root, assetId: 'logo', expectedVersion: sha256('old'), patch: { label: 'x' },
  }));
  add('LibraryError', 'search_assets (bad root)', await failure('search_assets', {
    root: path.join(base, 'missing'), query: { audience: 'common', keyword: '', page: 1 },
  }));
  write(path.join(base, 'bad-app/accounts/catalog.json'), JSON.stringify({
    accounts: [{ slug: 'acme', displayName: 'Acme', status: 'active', icon: 'A', enabledAssetTypes: [], appConfig: 'accounts/acme/app.json' }],
  }));
  write(path.join(base, 'bad-app/accounts/acme/app.json'), '{"schemaVersion": 1');
  mkdirSync(path.join(base, 'bad-app/public'), { recursive: true });
  add('LibraryError', 'load_accounts (broken app configuration)', await failure('load_accounts', { root: path.join(base, 'bad-app') }));
  add('LibraryError', 'update_asset (unknown asset)', await failure('update_asset', {
    root, assetId: 'nothing', expectedVersion: sha256('x'), patch: {},
  }));
  return out;
}

// Members that no sample of a library this small can show, each with why.
const UNREACHED = new Map([
  // Only the refusal of a change whose own result fails the validation after publishing names an
  // asset ("registration_validation_failed"); a sound library cannot be brought to it from outside.
  ['LibraryError', new Set(['assetId'])],
]);

let session;
before(() => {
  session = startDispatchInBase('tolmira-contract-');
  ({ base, driver } = session);
});

after(async () => {
  await session?.close();
});

describe('native records and the interface types', { skip }, () => {
  test('every answered member is declared with its JSON type, and every declared member is answered', async () => {
    const types = loadTypes();
    const { check, members } = makeChecker(types);
    const seen = new Map();
    const declared = new Map();
    const problems = [];
    for (const [name, cmd, answer] of await samples()) {
      const type = types.typeNamed(name);
      for (const [owner, keys] of members(type)) for (const key of keys) note(declared, owner, key);
      problems.push(...check(answer, type, `${cmd} → ${name}`, seen));
    }
    for (const [owner, keys] of declared) {
      for (const key of keys) {
        if (seen.get(owner)?.has(key) || UNREACHED.get(owner)?.has(key)) continue;
        problems.push(`${owner}.${key}: declared but answered by no sample`);
      }
    }
    assert.deepEqual(problems, []);
  });
});
