// The asset library's root and account commands through tolmira-dispatch, exactly as the web view
// receives them: the error objects with their keys in byte-wise order, the probe without its
// native-only member. Roots are built at test time in a temporary directory.

import assert from 'node:assert/strict';
import {
  existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { dispatchPath, startDispatch } from './dispatch.mjs';

const skip = existsSync(dispatchPath) ? false : 'needs build/tolmira-dispatch';
const NOT_FOUND = 'No such file or directory (os error 2)';

let base;
let dispatch;

function write(relative, text) {
  const file = path.join(base, relative);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

function account(slug, extra = {}) {
  return { slug, displayName: `表示${slug}`, status: 'active', icon: 'N', enabledAssetTypes: ['image'], ...extra };
}

// A root with `public` and the given account catalog (written as JSON unless it is a string).
function root(name, catalog, files = {}) {
  mkdirSync(path.join(base, name, 'public'), { recursive: true });
  if (catalog !== undefined) {
    write(`${name}/accounts/catalog.json`, typeof catalog === 'string' ? catalog : JSON.stringify(catalog));
  }
  for (const [relative, text] of Object.entries(files)) write(`${name}/${relative}`, text);
  return path.join(base, name);
}

const loadAccounts = (rootText) => dispatch.call('load_accounts', { root: rootText });

before(() => {
  base = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-library-')));
  dispatch = startDispatch();
});

after(async () => {
  await dispatch?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

describe('load_accounts', { skip }, () => {
  test('answers the canonical root and the accounts with their app configurations', async () => {
    const app = { schemaVersion: 1, tabs: { script: { enabled: true }, insights: { enabled: false } } };
    const dir = root('good', {
      accounts: [account('norbia', { appConfig: 'accounts/norbia/app.json' }), account('plain')],
      other: 1,
    }, { 'accounts/norbia/app.json': JSON.stringify(app), 'public/catalog.json': '[]' });
    const answer = await loadAccounts(`${dir}/./`);
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.deepEqual(Object.keys(answer.value), ['root', 'accounts']);
    assert.equal(answer.value.root, dir);
    assert.deepEqual(answer.value.accounts.map((a) => a.slug), ['norbia', 'plain']);
    assert.deepEqual(answer.value.accounts[0].app.tabs.script.enabled, true);
    assert.equal(answer.value.accounts[1].app, undefined);
  });

  test('refuses bad roots with the root errors', async () => {
    root('no-accounts-needed');
    mkdirSync(path.join(base, 'no-public'), { recursive: true });
    symlinkSync(path.join(base, 'no-accounts-needed'), path.join(base, 'linked'));
    write('a-file', 'x');
    mkdirSync(path.join(base, 'public-link', 'real'), { recursive: true });
    symlinkSync(path.join(base, 'public-link', 'real'), path.join(base, 'public-link', 'public'));
    const cases = [
      ['', { code: 'invalid_root', message: '素材ライブラリのルートを選択してください。' }],
      [`${base}/missing`, {
        code: 'invalid_root', message: `素材ライブラリのルートを開けません: ${NOT_FOUND}`, path: `${base}/missing`,
      }],
      [`${base}/linked`, {
        code: 'symlinked_root',
        message: '素材ライブラリのルートにはシンボリックリンクを指定できません。',
        path: `${base}/linked`,
      }],
      [`${base}/a-file`, {
        code: 'invalid_root', message: '素材ライブラリのルートにはディレクトリを指定してください。', path: `${base}/a-file`,
      }],
      [`${base}/no-public`, {
        code: 'invalid_root', message: `public ディレクトリを開けません: ${NOT_FOUND}`, path: `${base}/no-public/public`,
      }],
      [`${base}/public-link`, {
        code: 'unsafe_write_ancestor',
        message: 'public はライブラリ直下の実ディレクトリである必要があります。',
        path: `${base}/public-link/public`,
      }],
    ];
    for (const [given, error] of cases) {
      const answer = await loadAccounts(given);
      assert.deepEqual(answer, { ok: false, error }, given);
      assert.deepEqual(Object.keys(answer.error), Object.keys(error).sort(), 'keys in byte-wise order');
    }
  });

  test('refuses broken catalogs and app configurations with their own errors', async () => {
    const cfg = { appConfig: 'accounts/norbia/app.json' };
    const cases = [
      ['missing', undefined, {}, {
        code: 'accounts_catalog_invalid', message: `アカウント定義を読み込めません: ${NOT_FOUND}`,
        path: 'accounts/catalog.json',
      }],
      ['not-json', '{"accounts": [', {}, {
        code: 'accounts_catalog_invalid',
        message: 'アカウント定義を読み込めません: EOF while parsing a list at line 1 column 14',
        path: 'accounts/catalog.json',
      }],
      ['other-slug', { accounts: [account('norbia', { appConfig: 'accounts/other/app.json' })] }, {}, {
        code: 'account_app_config_invalid', field: 'appConfig',
        message: '表示norbia の appConfig は accounts/norbia/app.json を指定してください。', path: 'accounts/catalog.json',
      }],
      ['no-app', { accounts: [account('norbia', cfg)] }, {}, {
        code: 'account_app_config_invalid', field: 'appConfig',
        message: `表示norbia のアプリ設定を読み込めません: ${NOT_FOUND}`, path: 'accounts/norbia/app.json',
      }],
      ['schema-2', { accounts: [account('norbia', cfg)] },
        { 'accounts/norbia/app.json': '{"schemaVersion": 2, "tabs": {"script": {"enabled": true}}}' }, {
          code: 'account_app_config_invalid', field: 'schemaVersion',
          message: '表示norbia の schemaVersion は 1 である必要があります。', path: 'accounts/norbia/app.json',
        }],
      ['dot-dot', { accounts: [account('..', { appConfig: 'accounts/../app.json' })] },
        { 'app.json': '{"schemaVersion": 1, "tabs": {"script": {"enabled": true}}}' }, {
          code: 'account_app_config_invalid', field: 'appConfig',
          message: '表示.. のアプリ設定を読み込めません: slug はフォルダ名として使える名前（/ を含まず . で始まらない）である必要があります',
          path: 'accounts/../app.json',
        }],
    ];
    for (const [name, catalog, files, error] of cases) {
      const dir = root(`catalog-${name}`, catalog, files);
      const answer = await loadAccounts(dir);
      assert.deepEqual(answer, { ok: false, error: { ...error, path: `${dir}/${error.path}` } }, name);
      assert.deepEqual(Object.keys(answer.error), Object.keys(answer.error).sort(), 'keys in byte-wise order');
    }
  });

  test('an argument of the wrong type is the table decoding error', async () => {
    const answer = await dispatch.call('load_accounts', { root: 5 });
    assert.deepEqual(answer, {
      ok: false,
      error: 'invalid args `root` for command `load_accounts`: invalid type: integer `5`, expected a string',
    });
  });
});

// The driver resolves the default root from the anchor its build fixed (TOLMIRA_DEFAULT_ROOT_ANCHOR,
// or TOLMIRA_DEFAULT_ROOT/apps/tolmira-studio/native), written into a generated header of the build.
function builtDefaultRootAnchor() {
  const header = path.join(path.dirname(dispatchPath), 'generated', 'library', 'default_root_anchor.h');
  const text = readFileSync(header, 'utf8').match(/default_root_anchor = "((?:[^"\\]|\\.)*)";/);
  assert.ok(text, `no anchor in ${header}`);
  return text[1].replace(/\\(.)/g, '$1');
}

describe('resolve_default_root', { skip }, () => {
  test('answers the canonical third ancestor of the built anchor, or why it cannot', async () => {
    const anchor = builtDefaultRootAnchor();
    const names = anchor.split('/').filter((name) => name !== '');
    const answer = await dispatch.call('resolve_default_root');
    if (names.length < 3) {
      assert.deepEqual(answer, { ok: false, error: {
        code: 'default_root_unavailable', message: 'Velmora の既定ルートを特定できませんでした。', path: anchor,
      } });
      return;
    }
    const ancestor = `${anchor.startsWith('/') ? '/' : ''}${names.slice(0, -3).join('/')}`;
    const publicDir = path.join(ancestor, 'public');
    if (!existsSync(ancestor)) {
      // The usual case on a test machine: no Velmora checkout where the build expects one.
      assert.deepEqual(answer, { ok: false, error: {
        code: 'default_root_unavailable', message: `素材ライブラリのルートを開けません: ${NOT_FOUND}`, path: ancestor,
      } });
    } else if (existsSync(publicDir) && lstatSync(publicDir).isDirectory()
      && path.dirname(realpathSync(publicDir)) === realpathSync(ancestor)) {
      assert.deepEqual(answer, { ok: true, value: realpathSync(ancestor) });
    } else {
      // A directory that is no library root: refused with the code of the default root.
      assert.equal(answer.ok, false, JSON.stringify(answer));
      assert.equal(answer.error.code, 'default_root_unavailable');
    }
  });
});
