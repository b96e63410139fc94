// The posting and connection commands and the posting schedule end to end: tolmira-dispatch runs
// the repository's posting tools, here the fixture tool of tests/fixtures/posting-tools, which
// records its argv, standard input, working directory and PATH and answers per its rules file.

import assert from 'node:assert/strict';
import { existsSync, lstatSync, readFileSync, realpathSync, rmSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import { CLOUD, makeRoot } from '../fixtures/posting-tools/root.mjs';
import { dispatchPath, startDispatch } from './dispatch.mjs';
import { putUnreadable, unreadableDocuments } from './unreadable_documents.mjs';

const skip = existsSync(dispatchPath) ? false : 'needs build/tolmira-dispatch';
const nodeDir = path.dirname(realpathSync(process.execPath));
const toolsMissing = 'このルートには tools/posting がありません。Velmora のリポジトリルートを選択してください。';
const failedPrefix = '投稿ツールが失敗しました: ';
const refusal = (code, message) => ({ ok: false, error: { code, message } });
const tool = (name) => `tools/posting/${name}`;

// One driver for the whole file; each test gets a fresh root.
let dispatch;
let fixture;
before(() => {
  if (!skip) dispatch = startDispatch({ PATH: `${nodeDir}:/usr/bin:/bin` });
});
after(() => dispatch?.close());
beforeEach(() => {
  fixture = makeRoot();
});
afterEach(() => fixture.remove());

const call = (cmd, args) => dispatch.call(cmd, { root: fixture.root, ...args });

describe('argument checks', { skip }, () => {
  const long = (n, c = 'a') => c.repeat(n);
  // [command, arguments, code, message]; every row is refused before the root is looked at.
  const rows = [
    ['set_post_status', { postId: '', status: 'draft' }, 'invalid_post_id', '予定IDが不正です。'],
    ['set_post_status', { postId: '--live', status: 'draft' }, 'invalid_post_id', '予定IDが不正です。'],
    ['set_post_status', { postId: 'Post-1', status: 'draft' }, 'invalid_post_id', '予定IDが不正です。'],
    ['set_post_status', { postId: long(101), status: 'draft' }, 'invalid_post_id', '予定IDが不正です。'],
    ['set_post_status', { postId: 'p1', status: 'published' }, 'invalid_status', 'アプリから変更できるのは draft / scheduled のみです。'],
    ['set_post_status', { postId: 'p1', status: ' draft' }, 'invalid_status', 'アプリから変更できるのは draft / scheduled のみです。'],
    ['publish_scheduled_post', { postId: '-p', live: false }, 'invalid_post_id', '予定IDが不正です。'],
    ['publish_scheduled_post', { postId: 'p_1', live: true, now: true }, 'invalid_post_id', '予定IDが不正です。'],
    ['connect_meta', { account: 'Acme' }, 'invalid_account', 'アカウント名が不正です。'],
    ['connect_meta', { account: 'a_b' }, 'invalid_account', 'アカウント名が不正です。'],
    ['connect_meta', { account: 'acme', pageId: '' }, 'invalid_page_id', 'ページIDが不正です。'],
    ['connect_meta', { account: 'acme', pageId: long(41, '1') }, 'invalid_page_id', 'ページIDが不正です。'],
    ['connect_meta', { account: 'acme', pageId: '12a' }, 'invalid_page_id', 'ページIDが不正です。'],
    ['save_meta_app_credentials', { appId: '', appSecret: long(16) }, 'invalid_app_id', 'アプリIDは数字のみで入力してください。'],
    ['save_meta_app_credentials', { appId: long(21, '1'), appSecret: long(16) }, 'invalid_app_id', 'アプリIDは数字のみで入力してください。'],
    ['save_meta_app_credentials', { appId: ' 123', appSecret: long(16) }, 'invalid_app_id', 'アプリIDは数字のみで入力してください。'],
    ['save_meta_app_credentials', { appId: '123', appSecret: long(15) }, 'invalid_app_secret', 'app secret の形式が不正です。'],
    ['save_meta_app_credentials', { appId: '123', appSecret: `${long(16)} x` }, 'invalid_app_secret', 'app secret の形式が不正です。'],
    ['save_meta_app_credentials', { appId: '123', appSecret: long(257) }, 'invalid_app_secret', 'app secret の形式が不正です。'],
    ['save_meta_app_credentials', { appId: '123', appSecret: `${long(16)}é` }, 'invalid_app_secret', 'app secret の形式が不正です。'],
    ['connect_threads', { account: '' }, 'invalid_account', 'アカウント名が不正です。'],
    ['save_threads_token', { account: '-acme', accessToken: long(20) }, 'invalid_account', 'アカウント名が不正です。'],
    ['save_threads_token', { account: 'acme', accessToken: long(19) }, 'invalid_token', 'トークンの形式が不正です。'],
    ['save_threads_token', { account: 'acme', accessToken: long(1025) }, 'invalid_token', 'トークンの形式が不正です。'],
    ['save_threads_token', { account: 'acme', accessToken: `${long(20)}\n` }, 'invalid_token', 'トークンの形式が不正です。'],
    ['verify_meta_connection', { account: long(101) }, 'invalid_account', 'アカウント名が不正です。'],
  ];

  test('each refusal has its own code and message and starts no tool', async () => {
    for (const [cmd, args, code, message] of rows) {
      assert.deepEqual(await call(cmd, args), refusal(code, message), `${cmd} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(fixture.runs(), []);
  });

  test('argument checks come before the root check', async () => {
    for (const [cmd, args, code, message] of rows) {
      const answer = await dispatch.call(cmd, { root: path.join(fixture.root, 'posting'), ...args });
      assert.deepEqual(answer, refusal(code, message), cmd);
    }
  });

  test('the root must exist and hold tools/posting', async () => {
    const missing = await dispatch.call('meta_app_status', { root: path.join(fixture.root, 'nowhere') });
    assert.deepEqual(missing, refusal('invalid_root', 'ルートを確認できません: No such file or directory (os error 2)'));
    const bare = await dispatch.call('verify_meta_connection', { root: path.join(fixture.root, 'posting'), account: 'acme' });
    assert.deepEqual(bare, refusal('posting_tools_missing', toolsMissing));
  });

  test('the bounds themselves are accepted', async () => {
    const token = await call('save_threads_token', { account: long(100), accessToken: long(1024, '~') });
    assert.equal(token.ok, true, JSON.stringify(token));
    const secret = await call('save_meta_app_credentials', { appId: long(20, '9'), appSecret: long(256, '!') });
    assert.equal(secret.ok, true, JSON.stringify(secret));
    const page = await call('connect_meta', { account: '0-a', pageId: long(40, '7') });
    assert.equal(page.ok, true, JSON.stringify(page));
  });

  test('the table refuses a missing or mistyped argument before the command runs', async () => {
    const answer = await call('publish_scheduled_post', { postId: 'p1' });
    assert.equal(answer.ok, false);
    assert.equal(answer.error,
      'invalid args `live` for command `publish_scheduled_post`: command publish_scheduled_post missing required key live');
    const typed = await call('publish_scheduled_post', { postId: 'p1', live: false, now: 'yes' });
    assert.equal(typed.error,
      'invalid args `now` for command `publish_scheduled_post`: invalid type: string "yes", expected a boolean');
    assert.deepEqual(fixture.runs(), []);
  });
});

describe('tool runs', { skip }, () => {
  const configStatus = { script: tool('cloud.mjs'), args: ['config-status'], stdin: null };
  // [command, arguments, the runs in order as {script, args, stdin}]
  const localRows = [
    ['set_post_status', { postId: 'p1', status: 'scheduled' }, [configStatus, { script: tool('schedule.mjs'), args: ['set-status', '--id', 'p1', '--status', 'scheduled', '--json'], stdin: null }]],
    ['publish_scheduled_post', { postId: 'p1', live: false }, [configStatus, { script: tool('publish.mjs'), args: ['--id', 'p1'], stdin: null }]],
    ['publish_scheduled_post', { postId: 'p1', live: false, now: null }, [configStatus, { script: tool('publish.mjs'), args: ['--id', 'p1'], stdin: null }]],
    ['publish_scheduled_post', { postId: 'p1', live: true, now: true }, [configStatus, { script: tool('publish.mjs'), args: ['--id', 'p1', '--live', '--now'], stdin: null }]],
    ['publish_scheduled_post', { postId: 'p1', live: false, now: true }, [configStatus, { script: tool('publish.mjs'), args: ['--id', 'p1', '--now'], stdin: null }]],
    ['connect_meta', { account: 'acme' }, [{ script: tool('oauth-meta.mjs'), args: ['--account', 'acme'], stdin: null }]],
    ['connect_meta', { account: 'acme', pageId: null }, [{ script: tool('oauth-meta.mjs'), args: ['--account', 'acme'], stdin: null }]],
    ['connect_meta', { account: 'acme', pageId: '1234' }, [{ script: tool('oauth-meta.mjs'), args: ['--account', 'acme', '--page-id', '1234'], stdin: null }]],
    ['meta_app_status', {}, [{ script: tool('oauth-meta.mjs'), args: ['--app-status'], stdin: null }]],
    ['connect_threads', { account: 'acme' }, [{ script: tool('oauth-threads.mjs'), args: ['--account', 'acme'], stdin: null }]],
    ['verify_meta_connection', { account: 'acme' }, [{ script: tool('verify.mjs'), args: ['--account', 'acme'], stdin: null }]],
  ];
  const cloudRows = [
    ['set_post_status', { postId: 'p1', status: 'draft' }, [configStatus, { script: tool('cloud.mjs'), args: ['set-status', '--id', 'p1', '--status', 'draft'], stdin: null }]],
    ['publish_scheduled_post', { postId: 'p1', live: false }, [configStatus, { script: tool('cloud.mjs'), args: ['publish', '--id', 'p1'], stdin: null }]],
    ['publish_scheduled_post', { postId: 'p1', live: true, now: true }, [configStatus, { script: tool('cloud.mjs'), args: ['publish', '--id', 'p1', '--live', '--now'], stdin: null }]],
    ['connect_meta', { account: 'acme', pageId: '99' }, [{ script: tool('oauth-meta.mjs'), args: ['--account', 'acme', '--page-id', '99'], stdin: null }]],
  ];
  const check = async (rows) => {
    for (const [cmd, args, expected] of rows) {
      fixture.clearRuns();
      const answer = await call(cmd, args);
      const runs = fixture.runs();
      assert.deepEqual(runs.map(({ script, args: a, stdin }) => ({ script, args: a, stdin })), expected, `${cmd} ${JSON.stringify(args)}`);
      for (const run of runs) assert.equal(run.cwd, fixture.root);
      const last = expected.at(-1);
      assert.deepEqual(answer, { ok: true, value: { args: last.args, tool: path.basename(last.script) } }, cmd);
    }
  };

  test('each command runs its fixed argv in local mode and answers the tool unchanged', () => check(localRows));

  test('in cloud mode the status and publish commands use the cloud tool', async () => {
    fixture.setRules([CLOUD]);
    await check(cloudRows);
  });

  test('the two credentials reach the tool only on standard input, as compact sorted JSON', async () => {
    const secret = 'S3cr"et\\value~0123';
    const token = 'EAAG-token.value_0123456789';
    assert.equal((await call('save_meta_app_credentials', { appId: '1234', appSecret: secret })).ok, true);
    assert.equal((await call('save_threads_token', { account: 'acme', accessToken: token })).ok, true);
    const runs = fixture.runs();
    assert.deepEqual(
      runs.map(({ script, args, stdin }) => ({ script, args, stdin })),
      [
        { script: tool('oauth-meta.mjs'), args: ['--save-app'], stdin: '{"appId":"1234","appSecret":"S3cr\\"et\\\\value~0123"}' },
        { script: tool('oauth-threads.mjs'), args: ['--save-token', '--account', 'acme'], stdin: `{"accessToken":"${token}"}` },
      ],
    );
  });

  test('a refusal inside the answer is still a successful command', async () => {
    fixture.setRules([{ script: 'oauth-meta.mjs', stdout: '{"status": "invalid", "message": "違います"}' }]);
    const answer = await call('save_meta_app_credentials', { appId: '1', appSecret: 'x'.repeat(16) });
    assert.deepEqual(answer, { ok: true, value: { message: '違います', status: 'invalid' } });
  });

  test('the child PATH gains the two tool directories and node comes from an absolute entry', async () => {
    const own = startDispatch({ PATH: `:.:bin:${nodeDir}:/usr/local/bin/:/usr/bin:/bin` }, { cwd: fixture.root });
    try {
      // A repository that carries its own "node" must never have it run.
      for (const where of ['node', 'bin/node']) fixture.write(where, '#!/bin/sh\ntouch "$(dirname "$0")/ran"\necho \'"impostor"\'\n', 0o755);
      const answer = await own.call('meta_app_status', { root: fixture.root });
      assert.deepEqual(answer, { ok: true, value: { args: ['--app-status'], tool: 'oauth-meta.mjs' } });
      const [run] = fixture.runs();
      assert.equal(run.path, `:.:bin:${nodeDir}:/usr/local/bin/:/usr/bin:/bin:/opt/homebrew/bin`);
      assert.equal(realpathSync(run.node), realpathSync(process.execPath));
      assert.equal(existsSync(path.join(fixture.root, 'ran')), false);
      assert.equal(existsSync(path.join(fixture.root, 'bin', 'ran')), false);
    } finally {
      await own.close();
    }
  });

  test('without PATH node is not found', { skip: ['/opt/homebrew/bin/node', '/usr/local/bin/node'].some(existsSync) }, async () => {
    const own = startDispatch({ PATH: undefined });
    try {
      const answer = await own.call('connect_threads', { root: fixture.root, account: 'acme' });
      assert.deepEqual(
        answer,
        refusal('posting_tool_unavailable', 'node を起動できません（PATHに無い可能性）: No such file or directory (os error 2)'),
      );
    } finally {
      await own.close();
    }
  });

  test('a root reached through a symbolic link runs the tools in its target', async () => {
    const link = `${fixture.root}-link`;
    symlinkSync(fixture.root, link);
    try {
      const answer = await dispatch.call('verify_meta_connection', { root: `${link}/tools/..`, account: 'acme' });
      assert.equal(answer.ok, true, JSON.stringify(answer));
      assert.equal(fixture.runs()[0].cwd, fixture.root);
    } finally {
      rmSync(link);
    }
  });
});

describe('tool failures', { skip }, () => {
  const verify = () => call('verify_meta_connection', { account: 'acme' });

  test('a failing tool reports the last 400 characters of its trimmed standard error', async () => {
    const japanese = Array.from({ length: 1000 }, (_, i) => '失敗原因'[i % 4]).join('');
    fixture.setRules([{ script: 'verify.mjs', stdout: '{"ok": true}', stderr: `\n${japanese}\u3000\n  `, exit: 1 }]);
    const answer = await verify();
    assert.equal(answer.error.code, 'posting_tool_failed');
    const tail = answer.error.message.slice(failedPrefix.length);
    assert.equal(answer.error.message, failedPrefix + tail);
    assert.equal([...tail].length, 400);
    assert.equal(tail, [...japanese].slice(-400).join(''));
  });

  test('a tool ended by a signal fails, and an empty reason leaves the message ending in ": "', async () => {
    fixture.setRules([
      { script: 'verify.mjs', stderr: 'about to die\n', signal: 'SIGKILL' },
      { script: 'oauth-threads.mjs', exit: 3 },
    ]);
    assert.deepEqual(await verify(), refusal('posting_tool_failed', `${failedPrefix}about to die`));
    assert.deepEqual(await call('connect_threads', { account: 'acme' }), refusal('posting_tool_failed', failedPrefix));
  });

  test('output that is empty or not one JSON value is refused with the parser message', async () => {
    // The output is trimmed before it is read, so white space alone reads as nothing at all.
    const cases = [
      ['', 'EOF while parsing a value at line 1 column 0'],
      ['  \n', 'EOF while parsing a value at line 1 column 0'],
      ['done', 'expected value at line 1 column 1'],
      ['{"a": 1} {"b": 2}', 'trailing characters at line 1 column 10'],
    ];
    for (const [stdout, cause] of cases) {
      fixture.setRules([{ script: 'verify.mjs', stdout }]);
      const answer = await verify();
      assert.equal(answer.error.code, 'posting_tool_output_invalid', JSON.stringify(stdout));
      assert.equal(answer.error.message, `投稿ツールの出力を解析できません: ${cause}`, JSON.stringify(stdout));
    }
    fixture.setRules([{ script: 'verify.mjs', stdout: '\n\n  ["fine", 1.5]  \n\n' }]);
    assert.deepEqual(await verify(), { ok: true, value: ['fine', 1.5] });
  });

  test('200 KB on both streams neither hangs the tool nor loses a byte', async () => {
    fixture.setRules([
      { script: 'verify.mjs', repeat: { stdout: [' '.repeat(1024), 200], stderr: ['e'.repeat(1024), 200] }, stdout: '{"ok": true}' },
      { script: 'oauth-threads.mjs', repeat: { stdout: ['o'.repeat(1024), 200], stderr: ['理由'.repeat(512), 200] }, exit: 1 },
    ]);
    assert.deepEqual(await verify(), { ok: true, value: { ok: true } });
    const failed = await call('connect_threads', { account: 'acme' });
    assert.deepEqual(failed, refusal('posting_tool_failed', failedPrefix + '理由'.repeat(200)));
  });

  test('the cloud question is false for any answer but {"configured": true}', async () => {
    for (const stdout of ['{"configured": "yes"}', '[true]', '{"configured": 1}', '{}', 'null']) {
      fixture.setRules([{ script: 'cloud.mjs', args: ['config-status'], stdout }]);
      fixture.clearRuns();
      await call('set_post_status', { postId: 'p1', status: 'draft' });
      assert.equal(fixture.runs().at(-1).script, tool('schedule.mjs'), stdout);
    }
    fixture.setRules([{ script: 'cloud.mjs', args: ['config-status'], stderr: 'offline', exit: 1 }]);
    fixture.clearRuns();
    await call('publish_scheduled_post', { postId: 'p1', live: false });
    assert.equal(fixture.runs().at(-1).script, tool('publish.mjs'));

    rmSync(path.join(fixture.root, 'tools', 'posting', 'cloud.mjs'));
    fixture.clearRuns();
    await call('publish_scheduled_post', { postId: 'p1', live: false });
    assert.deepEqual(fixture.runs().map((run) => run.script), [tool('publish.mjs')]);
  });
});

describe('schedule', { skip }, () => {
  const post = (overrides = {}) => ({
    id: 'launch-1',
    account: 'acme',
    title: '告知',
    caption: '本文',
    scheduledAt: '2025-03-02T10:00:00.000Z',
    platforms: ['instagram', 'mastodon'],
    ...overrides,
  });
  const add = (p) => call('add_posting_calendar_draft', { post: p });
  const scheduleBytes = () => readFileSync(fixture.schedulePath, 'utf8');

  test('without a schedule file the local schedule is empty and nothing is created', async () => {
    assert.deepEqual(await call('load_posting_schedule', {}), { ok: true, value: { posts: [], schemaVersion: 1 } });
    assert.equal(existsSync(fixture.schedulePath), false);
  });

  test('a first draft writes the sorted, indented file; the answer is the post as stored', async () => {
    fixture.write('media/clip.mp4', 'not really a video');
    const sent = post({ media: 'media/clip.mp4', status: 'published', notes: 'メモ', extra: { b: 1, a: true } });
    const answer = await add(sent);
    const stored = { ...sent, media: 'media/clip.mp4', status: 'draft' };
    assert.deepEqual(answer, { ok: true, value: stored });
    assert.equal(
      scheduleBytes(),
      `{
  "posts": [
    {
      "account": "acme",
      "caption": "本文",
      "extra": {
        "a": true,
        "b": 1
      },
      "id": "launch-1",
      "media": "media/clip.mp4",
      "notes": "メモ",
      "platforms": [
        "instagram",
        "mastodon"
      ],
      "scheduledAt": "2025-03-02T10:00:00.000Z",
      "status": "draft",
      "title": "告知"
    }
  ],
  "schemaVersion": 1
}
`,
    );
    assert.deepEqual(await call('load_posting_schedule', {}), { ok: true, value: { posts: [stored], schemaVersion: 1 } });
  });

  test('a draft joins the end of an existing document, every other member kept, and a taken id changes nothing', async () => {
    fixture.write('posting/schedule.json', '{"zeta":"kept","schemaVersion":1,"posts":[{"id":"launch-1","x":1.0},{"title":"no id"},7]}');
    const answer = await add(post({ id: 'second', media: '' }));
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.value.media, '');
    const before = scheduleBytes();
    assert.equal(
      before,
      '{\n  "posts": [\n    {\n      "id": "launch-1",\n      "x": 1.0\n    },\n    {\n      "title": "no id"\n    },\n    7,\n' +
        '    {\n      "account": "acme",\n      "caption": "本文",\n      "id": "second",\n      "media": "",\n' +
        '      "platforms": [\n        "instagram",\n        "mastodon"\n      ],\n      "scheduledAt": "2025-03-02T10:00:00.000Z",\n' +
        '      "status": "draft",\n      "title": "告知"\n    }\n  ],\n  "schemaVersion": 1,\n  "zeta": "kept"\n}\n',
    );
    assert.deepEqual(await add(post({ id: 'launch-1' })), refusal('posting_draft_exists', '同じIDの投稿予定がすでにあります。'));
    assert.deepEqual(await add(post({ id: 'second' })), refusal('posting_draft_exists', '同じIDの投稿予定がすでにあります。'));
    assert.equal(scheduleBytes(), before);
  });

  test('draft rules refuse the post and leave the file alone', async () => {
    fixture.write('posting/schedule.json', '{"posts": [], "schemaVersion": 1}\n');
    fixture.write('media/clip.mp4', 'x');
    const outside = `../${path.basename(fixture.root)}-outside.mp4`;
    fixture.write(outside, 'x');
    const invalid = '投稿予定のID、アカウント、日時、投稿先を確認してください。';
    const rows = [
      [[1, 2], 'posting_draft_invalid', '投稿予定の形式が不正です。'],
      ['post', 'posting_draft_invalid', '投稿予定の形式が不正です。'],
      [post({ id: '--live' }), 'posting_draft_invalid', invalid],
      [post({ id: 'A' }), 'posting_draft_invalid', invalid],
      [post({ account: undefined }), 'posting_draft_invalid', invalid],
      [post({ account: 'acme_' }), 'posting_draft_invalid', invalid],
      [post({ title: '' }), 'posting_draft_invalid', invalid],
      [post({ title: 'あ'.repeat(67) }), 'posting_draft_invalid', invalid],
      [post({ caption: 'a'.repeat(20001) }), 'posting_draft_invalid', invalid],
      [post({ scheduledAt: '2025-03-02 10:00:00' }), 'posting_draft_invalid', invalid],
      [post({ scheduledAt: 42 }), 'posting_draft_invalid', invalid],
      [post({ platforms: [] }), 'posting_draft_invalid', invalid],
      [post({ platforms: 'instagram' }), 'posting_draft_invalid', invalid],
      [post({ platforms: ['x', 1] }), 'posting_draft_invalid', invalid],
      [post({ media: 'media/missing.mp4' }), 'posting_media_missing', '完成動画を確認できませんでした: No such file or directory (os error 2)'],
      [post({ media: outside }), 'posting_media_outside_root', '完成動画はVelmoraのルート内にある必要があります。'],
      [post({ media: '/' }), 'posting_media_outside_root', '完成動画はVelmoraのルート内にある必要があります。'],
    ];
    try {
      for (const [sent, code, message] of rows) {
        const answer = await add(sent);
        assert.deepEqual(answer, refusal(code, message), JSON.stringify(sent).slice(0, 120));
      }
    } finally {
      rmSync(path.join(fixture.root, outside), { force: true });
    }
    assert.equal(scheduleBytes(), '{"posts": [], "schemaVersion": 1}\n');
    assert.deepEqual(fixture.runs(), []);
  });

  test('bounds, unknown platforms and an absolute media path inside the root are accepted', async () => {
    const media = fixture.write('media/clip.mp4', 'x');
    const answer = await add(
      post({ title: 'あ'.repeat(66) + 'ab', caption: 'a'.repeat(20000), platforms: ['mastodon'], media, scheduledAt: 'T' }),
    );
    assert.equal(answer.ok, true, JSON.stringify(answer).slice(0, 200));
    assert.equal(answer.value.media, 'media/clip.mp4');
  });

  test('the document must have a posts array and be readable JSON', async () => {
    fixture.write('posting/schedule.json', '{"schemaVersion": 1}');
    assert.deepEqual(await add(post()), refusal('posting_schedule_invalid', '投稿スケジュールにposts配列がありません。'));
    fixture.write('posting/schedule.json', '[]');
    assert.deepEqual(await add(post()), refusal('posting_schedule_invalid', '投稿スケジュールにposts配列がありません。'));

    fixture.write('posting/schedule.json', '{"posts": [');
    for (const answer of [await add(post()), await call('load_posting_schedule', {})]) {
      assert.equal(answer.error.code, 'posting_schedule_invalid');
      assert.equal(answer.error.message, '投稿スケジュールのJSONが壊れています: EOF while parsing a list at line 1 column 11');
      assert.equal(answer.error.path, fixture.schedulePath);
    }
    fixture.write('posting/schedule.json', Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x3a, 0x31, 0x7d]));
    assert.deepEqual(await call('load_posting_schedule', {}), {
      ok: false,
      error: {
        code: 'posting_schedule_unreadable',
        message: '投稿スケジュールを読み込めませんでした: stream did not contain valid UTF-8',
        path: fixture.schedulePath,
      },
    });
  });

  test('a device, a FIFO or a file over the cap in place of the schedule is unreadable at once, and stays', async () => {
    for (const kind of unreadableDocuments) {
      putUnreadable(fixture.schedulePath, kind);
      const unreadable = {
        ok: false,
        error: {
          code: 'posting_schedule_unreadable',
          message: `投稿スケジュールを読み込めませんでした: ${kind.reason}`,
          path: fixture.schedulePath,
        },
      };
      assert.deepEqual(await call('load_posting_schedule', {}), unreadable, kind.name);
      assert.deepEqual(await add(post()), unreadable, kind.name);
    }
    assert.equal(lstatSync(fixture.schedulePath).size, 64 * 1024 * 1024 + 1, 'the draft did not replace the file');
  });

  test('without a posting directory the draft cannot be written', async () => {
    rmSync(path.join(fixture.root, 'posting'), { recursive: true });
    assert.deepEqual(
      await add(post()),
      refusal('posting_schedule_unwritable', '投稿スケジュールを書き込めませんでした: No such file or directory (os error 2)'),
    );
  });

  test('in cloud mode the schedule comes from the cloud tool and a draft is migrated after the write', async () => {
    fixture.setRules([CLOUD, { script: 'cloud.mjs', args: ['list'], stdout: '{"posts": [{"id": "c1", "media": "cloud:abc"}], "schemaVersion": 1}' }]);
    assert.deepEqual(await call('load_posting_schedule', {}), {
      ok: true,
      value: { posts: [{ id: 'c1', media: 'cloud:abc' }], schemaVersion: 1 },
    });
    fixture.clearRuns();
    const answer = await add(post());
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.deepEqual(
      fixture.runs().map(({ script, args }) => ({ script, args })),
      [
        { script: tool('cloud.mjs'), args: ['config-status'] },
        { script: tool('cloud.mjs'), args: ['migrate', '--root', fixture.root] },
      ],
    );
    assert.equal(JSON.parse(scheduleBytes()).posts[0].id, 'launch-1');

    // A failed migration is the command's error although the file already holds the draft.
    fixture.setRules([CLOUD, { script: 'cloud.mjs', args: ['migrate', '--root', fixture.root], stderr: 'cloud down', exit: 1 }]);
    assert.deepEqual(await add(post({ id: 'later' })), refusal('posting_tool_failed', `${failedPrefix}cloud down`));
    assert.deepEqual(JSON.parse(scheduleBytes()).posts.map((p) => p.id), ['launch-1', 'later']);
  });
});
