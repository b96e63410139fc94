// The knowledge and blueprint commands through tolmira-dispatch on small repository roots made
// per test: every error row, the exact bytes of what a save writes, and the one-template limit.

import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import { dispatchPath, startDispatch } from './dispatch.mjs';
import { putUnreadable, unreadableDocuments } from './unreadable_documents.mjs';

const skip = existsSync(dispatchPath) ? false : 'needs build/tolmira-dispatch';
const RFC3339 = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/;

let dispatch;
let root;

before(() => {
  if (!skip) dispatch = startDispatch();
});
after(() => dispatch?.close());

const put = (relative, text) => {
  const file = path.join(root, relative);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, typeof text === 'string' ? text : JSON.stringify(text));
};
const read = (relative) => readFileSync(path.join(root, relative), 'utf8');

function insights(slug, overrides = {}) {
  return {
    enabled: true,
    workflow: 'post-learning-v1',
    knowledgeFile: `accounts/${slug}/knowledge/knowledge.json`,
    analysesFile: `accounts/${slug}/knowledge/post-analyses.json`,
    ...overrides,
  };
}

// A root with accounts; `apps` gives each slug's app.json tabs.insights (null: no app config).
function makeRoot(apps) {
  root = mkdtempSync(path.join(tmpdir(), 'tolmira-stores-'));
  mkdirSync(path.join(root, 'public'));
  const accounts = Object.entries(apps).map(([slug, tab]) => ({
    slug,
    displayName: `Account ${slug}`,
    status: 'active',
    icon: 'A',
    enabledAssetTypes: [],
    ...(tab === null ? {} : { appConfig: `accounts/${slug}/app.json` }),
  }));
  put('accounts/catalog.json', { accounts });
  for (const [slug, tab] of Object.entries(apps)) {
    if (tab !== null) put(`accounts/${slug}/app.json`, { schemaVersion: 1, tabs: { script: { enabled: false }, insights: tab } });
  }
}

afterEach(() => {
  if (root) rmSync(root, { recursive: true, force: true });
  root = undefined;
});

const error = (code, message, extra = {}) => ({ ok: false, error: { code, message, ...extra } });

function knowledgeDocument(slug = 'brand.one', overrides = {}) {
  return {
    schemaVersion: 1,
    account: slug,
    brand: { voice: '親しみやすい' },
    currentChallenges: [],
    contentLearnings: [{ text: '短い動画' }],
    sources: [],
    dataLimitations: [],
    ...overrides,
  };
}

describe('knowledge documents', { skip }, () => {
  beforeEach(() =>
    makeRoot({
      'brand.one': insights('brand.one'),
      plain: null,
      off: insights('off', { enabled: false }),
      v2: insights('v2', { workflow: 'post-learning-v2' }),
      noflow: insights('noflow', { workflow: undefined }),
      moved: insights('moved', { knowledgeFile: 'accounts/moved/knowledge/other.json' }),
      noanalyses: insights('noanalyses', { analysesFile: undefined }),
    }));

  test('the account rule, in order', async () => {
    const invalid = error('knowledge_account_invalid', 'アカウント名が不正です。', { field: 'account' });
    for (const account of ['x'.repeat(161), 'a/b', 'a b', '', '.', '..', '.hidden', 'é']) {
      assert.deepEqual(await dispatch.call('load_account_knowledge', { root: '/no/such/root', account }), invalid, account);
    }
    const rows = [
      ['nobody', error('knowledge_account_missing', 'アカウント設定が見つかりません。', { field: 'account' })],
      ['plain', error('knowledge_disabled', 'app.json で投稿分析が有効になっていません。', { field: 'tabs.insights' })],
      ['off', error('knowledge_disabled', 'app.json で投稿分析が有効になっていません。', { field: 'tabs.insights' })],
      ['v2', error('knowledge_config_invalid', '投稿分析ワークフローが不正です。', { field: 'tabs.insights.workflow' })],
      ['noflow', error('knowledge_config_invalid', '投稿分析ワークフローが不正です。', { field: 'tabs.insights.workflow' })],
      ['moved', error('knowledge_config_invalid', '知見ファイルの場所がアカウント外を指しています。', { field: 'tabs.insights' })],
      ['noanalyses', error('knowledge_config_invalid', '知見ファイルの場所がアカウント外を指しています。', { field: 'tabs.insights' })],
    ];
    for (const [account, expected] of rows) {
      assert.deepEqual(await dispatch.call('load_account_knowledge', { root, account }), expected, account);
      assert.deepEqual(await dispatch.call('save_account_knowledge', { root, account, knowledgeDocument: knowledgeDocument(account) }),
        expected, account);
    }
  });

  test('a failure of the account catalog passes through unchanged', async () => {
    rmSync(path.join(root, 'accounts/catalog.json'));
    const answer = await dispatch.call('load_account_knowledge', { root, account: 'brand.one' });
    assert.equal(answer.error.code, 'accounts_catalog_invalid');
    assert.equal(answer.error.path, path.join(root, 'accounts/catalog.json'));
  });

  test('loading reads both files; either missing or broken fails with its path', async () => {
    const knowledgePath = path.join(root, 'accounts/brand.one/knowledge/knowledge.json');
    const analysesPath = path.join(root, 'accounts/brand.one/knowledge/post-analyses.json');
    let answer = await dispatch.call('load_account_knowledge', { root, account: 'brand.one' });
    assert.deepEqual(answer, error('knowledge_unreadable', '知見ファイルを読み込めません: No such file or directory (os error 2)',
      { path: knowledgePath }));
    put('accounts/brand.one/knowledge/knowledge.json', '{"a": 1');
    answer = await dispatch.call('load_account_knowledge', { root, account: 'brand.one' });
    assert.equal(answer.error.code, 'knowledge_invalid');
    assert.equal(answer.error.message, '知見JSONが壊れています: EOF while parsing an object at line 1 column 7');
    assert.equal(answer.error.path, knowledgePath);
    put('accounts/brand.one/knowledge/knowledge.json', { a: 1 });
    answer = await dispatch.call('load_account_knowledge', { root, account: 'brand.one' });
    assert.deepEqual(answer, error('knowledge_unreadable', '知見ファイルを読み込めません: No such file or directory (os error 2)',
      { path: analysesPath }));
    for (const analyses of [['p1', 'p2'], 'just text']) {
      put('accounts/brand.one/knowledge/post-analyses.json', JSON.stringify(analyses));
      assert.deepEqual(await dispatch.call('load_account_knowledge', { root, account: 'brand.one' }),
        { ok: true, value: { analyses, knowledge: { a: 1 } } });
    }
  });

  test('a device, a FIFO or a file over the cap in place of either file is unreadable at once', async () => {
    const knowledgePath = path.join(root, 'accounts/brand.one/knowledge/knowledge.json');
    const analysesPath = path.join(root, 'accounts/brand.one/knowledge/post-analyses.json');
    for (const kind of unreadableDocuments) {
      // Removed first: writing through a link or into a FIFO would not replace the stand-in.
      rmSync(analysesPath, { force: true });
      put('accounts/brand.one/knowledge/post-analyses.json', '[]');
      putUnreadable(knowledgePath, kind);
      assert.deepEqual(await dispatch.call('load_account_knowledge', { root, account: 'brand.one' }),
        error('knowledge_unreadable', `知見ファイルを読み込めません: ${kind.reason}`, { path: knowledgePath }), kind.name);
      rmSync(knowledgePath);
      put('accounts/brand.one/knowledge/knowledge.json', { a: 1 });
      putUnreadable(analysesPath, kind);
      assert.deepEqual(await dispatch.call('load_account_knowledge', { root, account: 'brand.one' }),
        error('knowledge_unreadable', `知見ファイルを読み込めません: ${kind.reason}`, { path: analysesPath }), kind.name);
    }
  });

  test('the document frame, first failure wins', async () => {
    const invalid = (message, field) => error('knowledge_invalid', message, { field });
    const version = invalid('知見のschemaVersionは1である必要があります。', 'schemaVersion');
    const rows = [
      [{ ...knowledgeDocument(), schemaVersion: '1' }, version],
      [{ ...knowledgeDocument(), schemaVersion: 2 }, version],
      [[knowledgeDocument()], version],
      [{ ...knowledgeDocument(), account: 'other' }, invalid('知見ファイルのアカウントが一致しません。', 'account')],
      [{ ...knowledgeDocument(), brand: null }, invalid('brandが見つかりません。', 'brand')],
      [{ ...knowledgeDocument(), currentChallenges: 'x', sources: {} }, invalid('currentChallengesは配列である必要があります。', 'currentChallenges')],
      [{ ...knowledgeDocument(), sources: {} }, invalid('sourcesは配列である必要があります。', 'sources')],
      [{ ...knowledgeDocument(), dataLimitations: undefined }, invalid('dataLimitationsは配列である必要があります。', 'dataLimitations')],
    ];
    for (const [knowledgeDocumentValue, expected] of rows) {
      assert.deepEqual(await dispatch.call('save_account_knowledge', { root, account: 'brand.one', knowledgeDocument: knowledgeDocumentValue }),
        expected, JSON.stringify(knowledgeDocumentValue));
    }
    // 1.0 is not the integer 1; the call line is written by hand to keep the number as typed.
    const args = `{"root":${JSON.stringify(root)},"account":"brand.one","knowledgeDocument":` +
      `${JSON.stringify(knowledgeDocument()).replace('"schemaVersion":1', '"schemaVersion":1.0')}}`;
    assert.deepEqual(await dispatch.callLine(`{"cmd":"save_account_knowledge","args":${args}}`), version);
    assert.equal(existsSync(path.join(root, 'accounts/brand.one/knowledge')), false, 'nothing refused was written');
  });

  test('a save stamps updatedAt, keeps extra members and writes sorted pretty JSON with one newline', async () => {
    const sent = { ...knowledgeDocument(), updatedAt: '1999-01-01T00:00:00Z', notes: ['残す'], zeta: { b: 1, a: [true, null] } };
    const answer = await dispatch.call('save_account_knowledge', { root, account: 'brand.one', knowledgeDocument: sent });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.match(answer.value.updatedAt, RFC3339);
    assert.notEqual(answer.value.updatedAt, sent.updatedAt);
    assert.deepEqual(answer.value, { ...sent, updatedAt: answer.value.updatedAt });
    assert.equal(read('accounts/brand.one/knowledge/knowledge.json'), `{
  "account": "brand.one",
  "brand": {
    "voice": "親しみやすい"
  },
  "contentLearnings": [
    {
      "text": "短い動画"
    }
  ],
  "currentChallenges": [],
  "dataLimitations": [],
  "notes": [
    "残す"
  ],
  "schemaVersion": 1,
  "sources": [],
  "updatedAt": "${answer.value.updatedAt}",
  "zeta": {
    "a": [
      true,
      null
    ],
    "b": 1
  }
}
`);
    assert.deepEqual(readdirSync(path.join(root, 'accounts/brand.one/knowledge')), ['knowledge.json']);
  });

  test('a knowledge directory that cannot be made is named in the error', async () => {
    put('accounts/brand.one/knowledge', 'a file where the directory belongs');
    const answer = await dispatch.call('save_account_knowledge', { root, account: 'brand.one', knowledgeDocument: knowledgeDocument() });
    assert.deepEqual(answer, error('knowledge_unwritable', '保存先を作成できません: Not a directory (os error 20)',
      { path: path.join(root, 'accounts/brand.one/knowledge') }));
  });
});

function blueprint(overrides = {}) {
  return {
    schemaVersion: 1,
    id: 'default',
    accountSlug: 'norbia',
    title: '教師動画',
    durationMs: 15000,
    timeline: [{ id: 'i1', startMs: 0 }],
    flow: { steps: [] },
    analysis: {},
    ...overrides,
  };
}

describe('the blueprint store', { skip }, () => {
  beforeEach(() => makeRoot({ norbia: null, 'a.b': null, other: null }));
  const directory = () => path.join(root, 'accounts/norbia/teacher-video-blueprints');
  const save = (value, account = 'norbia') => dispatch.call('save_teacher_video_blueprint', { root, account, blueprint: value });
  const load = (account = 'norbia') => dispatch.call('load_teacher_video_blueprints', { root, account });

  test('the account rule', async () => {
    const invalid = error('blueprint_account_invalid', 'アカウント名が不正です。', { field: 'account' });
    for (const account of ['a.b', 'x'.repeat(121), '', 'a/b', '..']) {
      assert.deepEqual(await load(account), invalid, account);
      assert.deepEqual(await save(blueprint({ accountSlug: account }), account), invalid, account);
    }
    assert.deepEqual(await load('nobody'), error('blueprint_account_missing', 'アカウント設定が見つかりません。', { field: 'account' }));
    assert.deepEqual(await load('x'.repeat(120)), error('blueprint_account_missing', 'アカウント設定が見つかりません。', { field: 'account' }));
  });

  test('the frame checks, first failure wins', async () => {
    const invalid = (message, field) => error('blueprint_invalid', message, field ? { field } : {});
    const rows = [
      [[blueprint()], invalid('教師動画設計はJSONオブジェクトである必要があります。')],
      ['text', invalid('教師動画設計はJSONオブジェクトである必要があります。')],
      [blueprint({ schemaVersion: '1' }), invalid('schemaVersionは数値である必要があります。', 'schemaVersion')],
      [blueprint({ schemaVersion: 2 }), invalid('schemaVersionが対応バージョンではありません。', 'schemaVersion')],
      [blueprint({ id: '  ' }), invalid('idは空でない文字列である必要があります。', 'id')],
      [blueprint({ id: 7 }), invalid('idは空でない文字列である必要があります。', 'id')],
      [blueprint({ id: 'a b' }), invalid('idが不正です。', 'id')],
      [blueprint({ id: 'café' }), invalid('idが不正です。', 'id')],
      [blueprint({ id: 'x'.repeat(121) }), invalid('idが不正です。', 'id')],
      [blueprint({ accountSlug: 'other' }), error('blueprint_account_mismatch', '教師動画設計のアカウントが一致しません。', { field: 'accountSlug' })],
      [blueprint({ title: ' \t ' }), invalid('titleは空でない文字列である必要があります。', 'title')],
      [blueprint({ durationMs: '15' }), invalid('durationMsは数値である必要があります。', 'durationMs')],
      [blueprint({ durationMs: 0 }), invalid('durationMsは1以上である必要があります。', 'durationMs')],
      [blueprint({ durationMs: -5 }), invalid('durationMsは1以上である必要があります。', 'durationMs')],
      [blueprint({ durationMs: 0.5 }), invalid('durationMsは1以上である必要があります。', 'durationMs')],
      [blueprint({ timeline: {} }), invalid('timelineは配列である必要があります。', 'timeline')],
      [blueprint({ flow: [] }), invalid('flowはオブジェクトである必要があります。', 'flow')],
      [blueprint({ analysis: undefined }), invalid('analysisはオブジェクトである必要があります。', 'analysis')],
    ];
    for (const [value, expected] of rows) assert.deepEqual(await save(value), expected, JSON.stringify(value).slice(0, 80));
    assert.equal(existsSync(directory()), false, 'nothing refused was written');
    assert.equal((await save(blueprint({ durationMs: 1 }))).ok, true);
    // 1.0 passes as the version here (a number equal to 1).
    const args = `{"root":${JSON.stringify(root)},"account":"norbia","blueprint":` +
      `${JSON.stringify(blueprint()).replace('"schemaVersion":1', '"schemaVersion":1.0')}}`;
    assert.equal((await dispatch.callLine(`{"cmd":"save_teacher_video_blueprint","args":${args}}`)).ok, true);
  });

  test('without a directory the list is empty; a save makes it and writes sorted pretty JSON', async () => {
    assert.deepEqual(await load(), { ok: true, value: [] });
    const sent = blueprint({ updatedAt: 'old', zeta: 1, extra: { b: 2, a: 1 } });
    const answer = await save(sent);
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.deepEqual(Object.keys(answer.value), ['document', 'id', 'sourcePath']);
    assert.equal(answer.value.id, 'default');
    assert.equal(answer.value.sourcePath, 'accounts/norbia/teacher-video-blueprints/default.json');
    assert.match(answer.value.document.updatedAt, RFC3339);
    assert.deepEqual(answer.value.document, { ...sent, updatedAt: answer.value.document.updatedAt });
    assert.equal(read('accounts/norbia/teacher-video-blueprints/default.json'), `{
  "accountSlug": "norbia",
  "analysis": {},
  "durationMs": 15000,
  "extra": {
    "a": 1,
    "b": 2
  },
  "flow": {
    "steps": []
  },
  "id": "default",
  "schemaVersion": 1,
  "timeline": [
    {
      "id": "i1",
      "startMs": 0
    }
  ],
  "title": "教師動画",
  "updatedAt": "${answer.value.document.updatedAt}",
  "zeta": 1
}
`);
    assert.deepEqual(await load(), { ok: true, value: [answer.value] });
  });

  test('one template per account', async () => {
    const limit = (dir) => error('template_limit_exceeded',
      '初期版では1アカウントにつき1つのテンプレートだけを管理できます。既存テンプレートを置換下書きとして編集してください。', { path: dir });
    assert.equal((await save(blueprint())).ok, true);
    assert.equal((await save(blueprint({ title: '二版' }))).ok, true, 'the same id replaces the file');
    assert.deepEqual(readdirSync(directory()), ['default.json']);
    assert.deepEqual(await save(blueprint({ id: 'second' })), limit(directory()));
    // Files that are not ".json" do not count.
    put('accounts/norbia/teacher-video-blueprints/notes.txt', 'x');
    put('accounts/norbia/teacher-video-blueprints/UPPER.JSON', 'x');
    assert.equal((await load()).value.length, 1);
    put('accounts/norbia/teacher-video-blueprints/second.json', 'not even JSON');
    assert.deepEqual(await load(), limit(directory()));
    assert.deepEqual(await save(blueprint()), limit(directory()));
  });

  test('a device, a FIFO or a file over the cap in place of the blueprint is unreadable at once', async () => {
    const file = path.join(directory(), 'default.json');
    for (const kind of unreadableDocuments) {
      putUnreadable(file, kind);
      assert.deepEqual(await load(), error('blueprint_unreadable', `設計ファイルを読めません: ${kind.reason}`, { path: file }),
        kind.name);
    }
  });

  test('stored files that cannot be read or break the frame fail every load', async () => {
    put('accounts/norbia/teacher-video-blueprints/default.json', '{"id": ');
    let answer = await load();
    assert.equal(answer.error.code, 'blueprint_invalid');
    assert.equal(answer.error.message, '設計JSONが壊れています: EOF while parsing a value at line 1 column 7');
    assert.equal(answer.error.path, path.join(directory(), 'default.json'));
    put('accounts/norbia/teacher-video-blueprints/default.json', blueprint({ accountSlug: 'other' }));
    assert.deepEqual(await load(), error('blueprint_account_mismatch', '教師動画設計のアカウントが一致しません。', { field: 'accountSlug' }));
    rmSync(path.join(directory(), 'default.json'));
    mkdirSync(path.join(directory(), 'folder.json'));
    answer = await load();
    assert.deepEqual(answer, error('blueprint_unreadable', '設計ファイルを読めません: Is a directory (os error 21)',
      { path: path.join(directory(), 'folder.json') }));
    rmSync(directory(), { recursive: true });
    put('accounts/norbia/teacher-video-blueprints', 'a file');
    assert.deepEqual(await load(), error('blueprint_unreadable', '設計ファイルの一覧を読めません: Not a directory (os error 20)',
      { path: directory() }));
    chmodSync(path.join(root, 'accounts/norbia/teacher-video-blueprints'), 0o644);
  });
});
