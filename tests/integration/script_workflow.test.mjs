// The script workflow and the Higgsfield production run through tolmira-dispatch: the fake bun of
// tests/fixtures/script-tools stands in for the client's pipeline and the account's production
// script; it records cwd, argv and PATH of every run and runs the case's control script, which
// writes the run files and chooses the exit code.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  existsSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  realpathSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import { dispatchPath, startDispatch } from './dispatch.mjs';
import { schema } from './library_files.mjs';

const skip = existsSync(dispatchPath) ? false : 'needs build/tolmira-dispatch';
const here = path.dirname(fileURLToPath(import.meta.url));
const scriptTools = path.resolve(here, '../fixtures/script-tools');
const nodeDir = path.dirname(realpathSync(process.execPath));
const toolPath = `${scriptTools}/bin:${nodeDir}:/usr/bin:/bin`;
const RUN = 'norbia-20240501-a';

const refusal = (code, message, extra = {}) => ({ ok: false, error: { code, message, ...extra } });
const disabled = 'このアカウントでは台本ワークフローが有効ではありません。';

// The fake bun's control directory and a private TMPDIR, shared by one driver.
const control = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-fake-bun-')));
const temporary = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-script-tmp-')));
const setControl = (moduleText) => writeFileSync(path.join(control, 'control.mjs'), moduleText);
const runs = () => {
  const file = path.join(control, 'runs.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((line) => JSON.parse(line));
};

// A repository root: a public directory with an empty catalog, the account catalog with "norbia"
// and its app.json, the pipeline entry, and tools/posting for the Higgsfield run.
let root;
const put = (relative, content) => {
  const file = path.join(root, relative);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, typeof content === 'string' || Buffer.isBuffer(content) ? content : JSON.stringify(content));
  return file;
};
const client = () => path.join(root, 'accounts', 'norbia');
const runDir = (id = RUN) => path.join(client(), 'runs', id);
function makeRoot({ scriptTab = { enabled: true, workflow: 'recorded-footage-v1' } } = {}) {
  root = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-script-root-')));
  put('public/catalog.json', '[]\n');
  mkdirSync(path.join(root, 'tools', 'posting'), { recursive: true });
  const norbia = { slug: 'norbia', displayName: 'ノルビア', status: 'active', icon: 'N', enabledAssetTypes: ['video'] };
  if (scriptTab !== null) {
    norbia.appConfig = 'accounts/norbia/app.json';
    put('accounts/norbia/app.json', { schemaVersion: 1, tabs: { script: scriptTab } });
  }
  put('accounts/catalog.json', { accounts: [norbia] });
  put('accounts/norbia/src/cli.ts', '// the client pipeline\n');
}

let dispatch;
before(() => {
  if (!skip) {
    dispatch = startDispatch({ BUN_INSTALL: scriptTools, TOLMIRA_FAKE_BUN: control, TMPDIR: temporary, PATH: toolPath });
  }
});
after(async () => {
  await dispatch?.close();
  rmSync(control, { recursive: true, force: true });
  rmSync(temporary, { recursive: true, force: true });
});
beforeEach(() => {
  makeRoot();
  rmSync(path.join(control, 'runs.jsonl'), { force: true });
  rmSync(path.join(control, 'control.mjs'), { force: true });
});
afterEach(() => {
  rmSync(root, { recursive: true, force: true });
  // Nothing a command made in the temporary directory outlives it, but the library's lock file of
  // the root, which stays for the next lock of that root.
  const lockFile = /^velmora-asset-manager-[0-9a-f]{64}\.lock$/;
  assert.deepEqual(readdirSync(temporary).filter((name) => !lockFile.test(name)), []);
});

function plan(overrides = {}) {
  return { schemaVersion: 1, candidateId: 'c1', tracks: [{ id: 't1' }], dialogue: [{ line: 'こんにちは' }], ...overrides };
}
// A real one-second MOV with picture and sound, made by ffmpeg.
function makeMov(mov) {
  mkdirSync(path.dirname(mov), { recursive: true });
  const made = spawnSync('/usr/bin/ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', 'testsrc=duration=1:size=160x120:rate=10', '-f', 'lavfi', '-i',
    'sine=duration=1', '-c:v', 'mpeg4', '-c:a', 'pcm_s16le', '-shortest', mov,
  ]);
  assert.equal(made.status, 0, String(made.stderr));
  return mov;
}
// A small real MP4 picked as footage under the root.
function pickMp4() {
  const mp4 = path.join(root, 'picked', 'clip.mp4');
  mkdirSync(path.dirname(mp4), { recursive: true });
  writeFileSync(mp4, readFileSync(path.join(here, '../../src/library/tests/media/clip.mp4')));
  return mp4;
}
const analyze = (args) =>
  dispatch.call(
    'analyze_script_run',
    { root, account: 'norbia', runId: RUN, script: '台本です。', footage: [], productionPlan: plan(), ...args },
    60_000,
  );

describe('analysis refusals', { skip }, () => {
  test('account before root, then root, pipeline entry and app configuration', async () => {
    const nowhere = path.join(tmpdir(), 'tolmira-no-such-root');
    assert.deepEqual(await analyze({ root: nowhere, account: 'Norbia' }), refusal('script_workflow_disabled', disabled));
    assert.deepEqual(await analyze({ root: nowhere, account: 'acme' }), refusal('script_workflow_disabled', disabled));
    assert.deepEqual(
      await analyze({ root: nowhere }),
      refusal('invalid_root', 'ルートを確認できません: No such file or directory (os error 2)', { path: nowhere }),
    );
    rmSync(path.join(client(), 'src', 'cli.ts'));
    assert.deepEqual(
      await analyze({}),
      refusal('script_workflow_missing', 'ノルビアの動画パイプラインが見つかりません。', { path: client() }),
    );
    for (const scriptTab of [null, { enabled: false, workflow: 'recorded-footage-v1' }, { enabled: true, workflow: 'other' }]) {
      rmSync(root, { recursive: true, force: true });
      makeRoot({ scriptTab });
      assert.deepEqual(
        await analyze({}),
        refusal('script_workflow_disabled', 'app.json で台本ワークフローが有効になっていません。', {
          path: path.join(client(), 'app.json'),
        }),
      );
    }
  });

  test('run ids, script limits, footage counts and kinds, in this order', async () => {
    const footageCount = refusal('script_footage_invalid', '撮影動画は1〜50本を指定してください。');
    const badId = refusal('invalid_script_run_id', '実行IDが不正です。');
    const badScript = refusal('script_text_invalid', '台本は1文字以上100,000文字以内で入力してください。');
    const id100 = `norbia-${'a'.repeat(93)}`;
    // [arguments, answer]: a row that passes a check meets the next one.
    const rows = [
      [{ runId: id100 }, footageCount],
      [{ runId: `${id100}b` }, badId],
      [{ runId: 'norbia_1' }, badId],
      [{ runId: 'Norbia-1' }, badId],
      [{ script: '語'.repeat(100_000) }, footageCount],
      [{ script: '語'.repeat(100_001) }, badScript],
      [{ script: ' \n\u3000\t' }, badScript],
      [{ script: 'a\u0000b' }, badScript],
      [{ footage: Array(51).fill('/x.mp4') }, footageCount],
    ];
    for (const [args, answer] of rows) assert.deepEqual(await analyze(args), answer, JSON.stringify(args).slice(0, 80));

    const picked = put('picked/clip.mkv', 'x');
    mkdirSync(path.join(root, 'picked', 'folder.mp4'));
    const missing = path.join(root, 'picked', 'missing.mp4');
    assert.deepEqual(
      await analyze({ footage: [missing] }),
      refusal('script_footage_unreadable', '撮影動画を確認できません: No such file or directory (os error 2)', {
        path: missing,
      }),
    );
    const folder = path.join(root, 'picked', 'folder.mp4');
    assert.deepEqual(
      await analyze({ footage: [folder] }),
      refusal('script_footage_unreadable', '撮影動画がファイルではありません。', { path: folder }),
    );
    assert.deepEqual(
      await analyze({ footage: [picked] }),
      refusal('script_footage_invalid', 'MP4 / MOV / WebM の撮影動画だけを追加できます。', { path: picked }),
    );
    mkdirSync(runDir(), { recursive: true });
    assert.deepEqual(
      await analyze({ footage: [picked] }),
      refusal('script_run_exists', '同じ実行IDの台本処理がすでに存在します。もう一度解析を開始してください。', {
        path: runDir(),
      }),
    );
    assert.deepEqual(runs(), []);
  });

  test('a MOV take is converted by ffmpeg into a private temporary file that does not outlive the call', async (t) => {
    if (!existsSync('/usr/bin/ffmpeg')) return t.skip('needs ffmpeg');
    const mov = makeMov(path.join(root, 'picked', 'take.MOV'));
    const answer = await analyze({ footage: [mov] });
    // The conversion ran (a failed one would say so); what the library then answers is its own.
    assert.equal(answer.ok, false);
    assert.notEqual(answer.error.code, 'script_transcode_failed', answer.error.message);
    assert.notEqual(answer.error.code, 'script_transcode_unavailable', answer.error.message);
    assert.equal(existsSync(runDir()), false);
  });
});

// The footage of an analysis becomes video assets of the account in the shared library.
describe('footage registration', { skip }, () => {
  const reviewing = `import { writeFileSync } from 'node:fs';
export default ({ runDirectory }) => {
  writeFileSync(runDirectory + '/edl.draft.json', '{"entries": []}');
  return 3;
};
`;
  const catalog = () => JSON.parse(readFileSync(path.join(root, 'public/catalog.json'), 'utf8'));
  const libraryFile = (take) => path.join(root, 'public/videos', `${RUN}-take-${take}.mp4`);
  const pipelineRun = (...footage) => ({
    cwd: client(),
    argv: [
      'src/cli.ts', 'run', '--run-id', RUN, '--purpose', 'publication', '--script', path.join(runDir(), 'script.txt'),
      ...footage.flatMap((file) => ['--footage', file]),
    ],
    path: toolPath,
  });
  beforeEach(() => {
    put('public/asset.schema.json', schema);
    setControl(reviewing);
  });

  test('a MOV take is converted and registered as a video of the account, then analysed', async (t) => {
    if (!existsSync('/usr/bin/ffmpeg')) return t.skip('needs ffmpeg');
    const mov = makeMov(path.join(root, 'picked', 'take.mov'));

    const answer = await analyze({ footage: [mov] });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.value.runId, RUN);
    assert.equal(answer.value.status, 'review');

    const assets = catalog();
    assert.equal(assets.length, 1);
    const [asset] = assets;
    assert.equal(asset.id, `video-${RUN}-take-01`);
    assert.equal(asset.type, 'video');
    assert.equal(asset.path, `/videos/${RUN}-take-01.mp4`);
    assert.equal(asset.label, 'ノルビア撮影テイク 01');
    assert.equal(asset.description, '話者がカメラに向かって話す、音声付きの撮影映像です。');
    assert.deepEqual(asset.accountScopes, ['norbia']);
    assert.deepEqual(asset.tags, ['話者', '撮影動画', 'トーク']);
    assert.deepEqual(asset.recommendedUses, ['台本動画の編集']);
    assert.deepEqual(asset.avoidUses, []);
    assert.deepEqual(asset.aliases, []);
    assert.deepEqual(asset.provenance, {
      sourceType: 'client_provided', source: 'ノルビア撮影アップロード', licenseStatus: 'verified',
    });
    assert.deepEqual(asset.origin, { account: 'norbia', episodeIds: [], runId: RUN });
    assert.equal(asset.technical.format, 'mp4');
    assert.equal(asset.checksum.value, createHash('sha256').update(readFileSync(libraryFile('01'))).digest('hex'));
    // What was registered is the converted MP4, not the MOV.
    assert.notDeepEqual(readFileSync(libraryFile('01')), readFileSync(mov));

    assert.deepEqual(runs(), [pipelineRun(libraryFile('01'))]);
    const health = await dispatch.call('validate_library', { root });
    assert.equal(health.value?.ok, true, JSON.stringify(health));
  });

  test('the same MP4 twice: the second take merges into the first and both name one library file', async () => {
    const mp4 = pickMp4();

    const answer = await analyze({ footage: [mp4, mp4] });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const assets = catalog();
    assert.equal(assets.length, 1);
    assert.equal(assets[0].id, `video-${RUN}-take-01`);
    assert.deepEqual(assets[0].aliases, [`/videos/${RUN}-take-02.mp4`]);
    assert.equal(existsSync(libraryFile('02')), false);
    assert.deepEqual(runs(), [pipelineRun(libraryFile('01'), libraryFile('01'))]);
  });
});

// What follows the registration: the production plan is checked only after "script.txt" is
// written, and the pipeline's exit code decides between the run's snapshot and its failure.
describe('analysis after the registration', { skip }, () => {
  const failed = (tail) => refusal('script_analysis_failed', `動画パイプラインが失敗しました: ${tail}`);
  const catalog = () => JSON.parse(readFileSync(path.join(root, 'public/catalog.json'), 'utf8'));
  let mp4;
  beforeEach(() => {
    put('public/asset.schema.json', schema);
    mp4 = pickMp4();
  });

  test('a bad production plan is refused after "script.txt" is written, and the pipeline never starts', async () => {
    const badPlan = refusal('script_production_plan_invalid', '台本の編集タイムラインが不正です。候補を選び直してください。');
    const line = (runId, productionPlan) =>
      JSON.stringify({
        cmd: 'analyze_script_run',
        args: { root, account: 'norbia', runId, script: '\n  台本です。 \n', footage: [mp4], productionPlan },
      });
    // [what the plan is, run id, call line]; 1.0 is written by hand, as JSON.stringify would write 1.
    const rows = [
      ['schemaVersion 2', plan({ schemaVersion: 2 })],
      ['schemaVersion "1"', plan({ schemaVersion: '1' })],
      ['no schemaVersion', plan({ schemaVersion: undefined })],
      ['empty candidateId', plan({ candidateId: '' })],
      ['candidateId a number', plan({ candidateId: 7 })],
      ['empty tracks', plan({ tracks: [] })],
      ['tracks an object', plan({ tracks: { t1: {} } })],
      ['no dialogue', plan({ dialogue: undefined })],
      ['empty dialogue', plan({ dialogue: [] })],
      ['an array', [plan()]],
      ['null', null],
    ].map(([name, value], i) => [name, `norbia-plan-${i}`, line(`norbia-plan-${i}`, value)]);
    const float = line('norbia-plan-float', plan()).replace('"schemaVersion":1', '"schemaVersion":1.0');
    rows.push(['schemaVersion 1.0', 'norbia-plan-float', float]);

    for (const [name, id, call] of rows) {
      assert.deepEqual(await dispatch.callLine(call, 60_000), badPlan, name);
      // The run exists with its script alone: no plan file, no temporary file.
      assert.deepEqual(readdirSync(runDir(id)), ['script.txt'], name);
      assert.equal(readFileSync(path.join(runDir(id), 'script.txt'), 'utf8'), '台本です。\n', name);
    }
    assert.deepEqual(runs(), []);
    // The take was registered before the plan was looked at; later runs merged into it.
    assert.equal(catalog().length, 1);
    // The run id is taken now.
    assert.equal((await dispatch.callLine(rows[0][2], 60_000)).error?.code, 'script_run_exists');
  });

  test('exit codes 0 and 3 answer the snapshot of the run; any other code or a signal fails', async () => {
    const writes = (files, code) => `import { writeFileSync } from 'node:fs';
export default ({ runDirectory }) => {
  for (const [name, text] of Object.entries(${JSON.stringify(files)})) writeFileSync(runDirectory + '/' + name, text);
  return ${code};
};
`;
    const state = { stages: { render: { status: 'pending' }, align: { status: 'failed', error: '音声がありません' } } };
    // [control script, the answer for run id `id`]
    const rows = [
      [writes({}, 0), (id) => ({ ok: true, value: { runId: id, status: 'processing' } })],
      [writes({}, 3), (id) => ({ ok: true, value: { runId: id, status: 'processing' } })],
      [
        writes({ 'edl.draft.json': '{"entries": []}', 'qa-report.json': '{"passed": false}' }, 0),
        (id) => ({
          ok: true,
          value: { runId: id, status: 'review', stage: 'edl', edlDraft: { entries: [] }, qaPassed: false },
        }),
      ],
      [
        writes({ 'edl.draft.json': '{}', 'alignment.json': '{"words": []}' }, 3),
        (id) => ({ ok: true, value: { runId: id, status: 'review', stage: 'edl', edlDraft: {}, alignment: { words: [] } } }),
      ],
      [
        writes({ 'edl.draft.json': '{}', 'pipeline-state.json': JSON.stringify(state) }, 3),
        (id) => ({
          ok: true,
          value: { runId: id, status: 'failed', stage: 'align', message: '音声がありません', edlDraft: {}, pipelineState: state },
        }),
      ],
      [`export default () => { process.stderr.write('stopped at alignment'); return 1; };\n`, () => failed('stopped at alignment')],
      [`export default () => 2;\n`, () => failed('')],
      [`export default () => { process.stdout.write('four'); return 4; };\n`, () => failed('four')],
      [writes({ 'edl.draft.json': '{}' }, 255), () => failed('')],
      [
        `export default () => { process.stdout.write('killed'); process.kill(process.pid, 'SIGKILL'); };\n`,
        () => failed('killed'),
      ],
      [`export default () => { process.kill(process.pid, 'SIGTERM'); return new Promise(() => {}); };\n`, () => failed('')],
    ];
    for (const [i, [control, answer]] of rows.entries()) {
      const id = `norbia-exit-${i}`;
      setControl(control);
      assert.deepEqual(await analyze({ runId: id, footage: [mp4] }), answer(id), control);
    }
    assert.equal(runs().length, rows.length);
    // A failed run keeps what the analysis wrote: its id is taken.
    assert.deepEqual(readdirSync(runDir('norbia-exit-6')).sort(), ['production-plan.json', 'script.txt']);
    assert.equal((await analyze({ runId: 'norbia-exit-6', footage: [mp4] })).error?.code, 'script_run_exists');
  });

  test('a failed run shows the last 1,200 characters of standard output, a line feed and standard error, trimmed', async () => {
    const printing = (stdout, stderr) =>
      `export default () => { process.stdout.write(${stdout}); process.stderr.write(${stderr}); return 1; };\n`;
    const text = (value) => JSON.stringify(value);
    // [standard output, standard error (JavaScript expressions), the tail]
    const rows = [
      // Characters, not bytes: each of these is three bytes in UTF-8.
      [text('あ'.repeat(1000)), text(`${'語'.repeat(500)} \n`), `${'あ'.repeat(699)}\n${'語'.repeat(500)}`],
      [text('o'.repeat(3000)), text('stopped at alignment'), `${'o'.repeat(1200 - 21)}\nstopped at alignment`],
      // Only standard error: the line feed of the join is trimmed away, whitespace at both ends too.
      [text(''), text(`\n\t${'e'.repeat(5000)}\n`), 'e'.repeat(1200)],
      [text(`  ${'o'.repeat(3000)}\n`), text(''), 'o'.repeat(1200)],
      // A character beyond the Basic Multilingual Plane is one character.
      [text(''), text('🎬'.repeat(1300)), '🎬'.repeat(1200)],
      // Bytes that are not UTF-8 become replacement characters.
      ['Buffer.from([0x61, 0xff, 0x62])', 'Buffer.from([0x7a, 0xc3])', 'a\uFFFDb\nz\uFFFD'],
      // Standard error longer than the tail pushes standard output out of it.
      [text('out'), text('e'.repeat(1300)), 'e'.repeat(1200)],
      // The trim comes before the cut: a tail may begin with the line feed of the join.
      [text('out'), text('e'.repeat(1199)), `\n${'e'.repeat(1199)}`],
    ];
    for (const [i, [stdout, stderr, tail]] of rows.entries()) {
      setControl(printing(stdout, stderr));
      const answer = await analyze({ runId: `norbia-tail-${i}`, footage: [mp4] });
      assert.deepEqual(answer, failed(tail), `${stdout.slice(0, 40)} / ${stderr.slice(0, 40)}`);
    }
  });
});

// An EDL whose entries all pass.
function edl(count) {
  const entries = [];
  for (let i = 0; i < count; i += 1) {
    entries.push({
      index: i,
      take: i % 2 ? 'take-02' : 'take-01',
      source_start_ms: i * 1000,
      source_end_ms: i * 1000 + 800,
      script_line_id: `line-${i}`,
      handle_in_ms: 0,
      handle_out_ms: 120,
    });
  }
  return { schema_version: '1.0', takes: ['take-01', 'take-02'], entries };
}
const render = (edlValue, args = {}) =>
  dispatch.call('render_script_run', { root, account: 'norbia', runId: RUN, edl: edlValue, ...args }, 60_000);
const renders = `import { writeFileSync } from 'node:fs';
export default ({ runDirectory }) => {
  writeFileSync(runDirectory + '/final.mp4', 'final video');
  writeFileSync(runDirectory + '/qa-report.json', '{"passed": true}');
  return 0;
};
`;

describe('render', { skip }, () => {
  beforeEach(() => {
    put(`accounts/norbia/runs/${RUN}/alignment.json`, { words: [] });
    put(`accounts/norbia/runs/${RUN}/production-plan.json`, plan({ coverageSubjects: [{ id: 's1' }] }));
  });

  test('an EDL of 10,000 entries is stored as received and rendered', async () => {
    setControl(renders);
    const value = edl(10_000);
    value.extra = { kept: true };
    const answer = await render(value);
    assert.equal(answer.ok, true, JSON.stringify(answer.error));
    assert.deepEqual(answer.value, {
      alignment: { words: [] },
      finalVideoPath: path.join(runDir(), 'final.mp4'),
      qaPassed: true,
      runId: RUN,
      status: 'rendered',
    });
    assert.deepEqual(JSON.parse(readFileSync(path.join(runDir(), 'edl.json'), 'utf8')), value);
    assert.equal(
      readFileSync(path.join(runDir(), 'coverage-subjects.json'), 'utf8'),
      '{\n  "schema_version": "1.0",\n  "subjects": [\n    {\n      "id": "s1"\n    }\n  ]\n}\n',
    );
    assert.deepEqual(runs(), [
      { cwd: client(), argv: ['src/cli.ts', 'run', '--run-id', RUN, '--purpose', 'publication'], path: toolPath },
    ]);
    assert.deepEqual(readdirSync(runDir()).filter((name) => name.includes('.tmp-')), []);
  });

  test('EDL refusals name the first bad entry', async () => {
    const count = refusal('script_edl_invalid', 'entries は1〜10,000件で指定してください。');
    const entry = (i) => refusal('script_edl_invalid', `entries[${i}] の編集区間が不正です。`);
    const withEntry = (i, change) => {
      const value = edl(3);
      Object.assign(value.entries[i], change);
      return value;
    };
    const rows = [
      [edl(10_001), count],
      [{ ...edl(0) }, count],
      [{ ...edl(1), schema_version: '1' }, refusal('script_edl_invalid', 'schema_version は 1.0 である必要があります。')],
      [withEntry(2, { source_end_ms: 2000 }), entry(2)],
      [withEntry(1, { index: 2 }), entry(1)],
      [withEntry(1, { take: 'take-09' }), entry(1)],
      [withEntry(0, { script_line_id: '' }), entry(0)],
      [withEntry(2, { script_line_id: 'x'.repeat(101) }), entry(2)],
      [{ ...edl(2), takes: undefined }, entry(0)],
    ];
    for (const [value, answer] of rows) assert.deepEqual(await render(value), answer);
    // 2.0 is no whole number: written by hand, as JSON.stringify would write 2.
    const line = JSON.stringify({ cmd: 'render_script_run', args: { root, account: 'norbia', runId: RUN, edl: edl(3) } })
      .replace('"index":2', '"index":2.0');
    assert.deepEqual(await dispatch.callLine(line), entry(2));
    assert.equal(existsSync(path.join(runDir(), 'edl.json')), false);
    assert.deepEqual(runs(), []);
  });

  test('a failing pipeline, one that leaves no video, and a run that was never analysed', async () => {
    setControl(`export default () => { process.stderr.write('e'.repeat(5000)); return 1; };\n`);
    assert.deepEqual(await render(edl(1)), refusal('script_render_failed', `動画パイプラインが失敗しました: ${'e'.repeat(1200)}`));
    // The new files stay for the next attempt.
    assert.equal(existsSync(path.join(runDir(), 'edl.json')), true);
    setControl(`export default () => 0;\n`);
    assert.deepEqual(
      await render(edl(1)),
      refusal('script_render_incomplete', 'パイプラインは終了しましたが、完成動画を確認できません。', {
        path: path.join(runDir(), 'final.mp4'),
      }),
    );
    assert.deepEqual(
      await render(edl(1), { runId: 'norbia-other' }),
      refusal('script_run_missing', '解析済みの台本処理が見つかりません。先に動画を解析してください。', {
        path: runDir('norbia-other'),
      }),
    );
    rmSync(path.join(runDir(), 'alignment.json'));
    assert.deepEqual(
      await render(edl(1)),
      refusal('script_artifact_missing', '解析結果が見つかりません。', { path: path.join(runDir(), 'alignment.json') }),
    );
    writeFileSync(path.join(runDir(), 'alignment.json'), '');
    assert.equal((await render(edl(1))).error.code, 'script_artifact_invalid');
  });

  test('the snapshot of a rendered run with a failed stage keeps the stage and its message', async () => {
    setControl(`import { writeFileSync } from 'node:fs';
export default ({ runDirectory }) => {
  writeFileSync(runDirectory + '/final.mp4', 'v');
  writeFileSync(runDirectory + '/edl.draft.json', '{}');
  writeFileSync(runDirectory + '/qa-report.json', '{"passed": "true"}');
  writeFileSync(runDirectory + '/pipeline-state.json',
    JSON.stringify({ stages: { b: { status: 'failed', error: 'b' }, a: { status: 'failed' } } }));
  return 0;
};
`);
    const answer = await render(edl(1));
    assert.equal(answer.ok, true, JSON.stringify(answer.error));
    assert.deepEqual(answer.value, {
      alignment: { words: [] },
      edlDraft: {},
      finalVideoPath: path.join(runDir(), 'final.mp4'),
      message: '処理に失敗しました。',
      pipelineState: { stages: { a: { status: 'failed' }, b: { error: 'b', status: 'failed' } } },
      runId: RUN,
      stage: 'a',
      status: 'rendered',
    });
  });
});

describe('export', { skip }, () => {
  let out;
  beforeEach(() => {
    out = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-export-')));
  });
  afterEach(() => rmSync(out, { recursive: true, force: true }));
  const exportTo = (destination, args = {}) =>
    dispatch.call('export_script_video', { root, account: 'norbia', runId: RUN, destination, ...args });

  test('refuses before a render, outside an absolute .mp4 path and onto the video itself', async () => {
    const final = path.join(runDir(), 'final.mp4');
    assert.deepEqual(
      await exportTo(path.join(out, 'a.mp4')),
      refusal('script_final_missing', '書き出す完成動画が見つかりません。', { path: final }),
    );
    put(`accounts/norbia/runs/${RUN}/final.mp4`, 'the video');
    const notMp4 = '書き出し先は .mp4 の絶対パスで指定してください。';
    for (const destination of ['a.mp4', path.join(out, 'a.MP4'), path.join(out, 'a.mp4.mov')]) {
      assert.deepEqual(await exportTo(destination), refusal('script_export_invalid', notMp4, { path: destination }));
    }
    assert.deepEqual(
      await exportTo(path.join(out, 'nowhere', 'a.mp4')),
      refusal('script_export_invalid', '書き出し先フォルダが見つかりません。', { path: path.join(out, 'nowhere') }),
    );
    linkSync(final, path.join(out, 'same.mp4'));
    for (const destination of [final, path.join(out, 'same.mp4')]) {
      assert.deepEqual(
        await exportTo(destination),
        refusal('script_export_invalid', '書き出し先に完成動画そのものは指定できません。', { path: destination }),
      );
    }
    assert.equal(readFileSync(final, 'utf8'), 'the video');
  });

  test('copies the video over an existing file and answers the destination', async () => {
    const video = Buffer.alloc(5 * 1024 * 1024, 7);
    put(`accounts/norbia/runs/${RUN}/final.mp4`, video);
    const destination = path.join(out, '完成.mp4');
    writeFileSync(destination, 'older');
    assert.deepEqual(await exportTo(destination), { ok: true, value: destination });
    assert.deepEqual(readFileSync(destination), video);
    assert.deepEqual(readdirSync(out), ['完成.mp4']);
    assert.equal(statSync(path.join(runDir(), 'final.mp4')).size, video.length);
  });
});

describe('Higgsfield production run', { skip }, () => {
  const script = () => path.join(root, 'accounts', 'acme', 'tools', 'generate-higgsfield-production.ts');
  const generate = (args = {}, timeoutMs = 30_000) =>
    dispatch.call('generate_higgsfield_script_video', { root, account: 'acme', candidateId: 'c-1', ...args }, timeoutMs);
  const input = refusal('higgsfield_production_input_invalid', 'アカウントまたは台本候補のIDが不正です。');

  test('ids are checked before the root, then the posting root and the script', async () => {
    const nowhere = path.join(tmpdir(), 'tolmira-no-such-root');
    for (const args of [
      { candidateId: '' },
      { candidateId: 'C-1' },
      { candidateId: 'c_1' },
      { candidateId: 'a'.repeat(101) },
      { candidateId: '--json' },
      { account: 'Acme' },
      { account: '' },
    ]) {
      assert.deepEqual(await generate({ root: nowhere, ...args }), input, JSON.stringify(args));
    }
    put('accounts/acme/tools/generate-higgsfield-production.ts', '// script');
    rmSync(path.join(root, 'tools'), { recursive: true });
    assert.deepEqual(
      await generate(),
      refusal('posting_tools_missing', 'このルートには tools/posting がありません。Velmora のリポジトリルートを選択してください。'),
    );
    mkdirSync(path.join(root, 'tools', 'posting'), { recursive: true });
    rmSync(script());
    assert.deepEqual(
      await generate(),
      refusal('higgsfield_production_missing', `Higgsfield制作ツールがありません: ${script()}`),
    );
    assert.deepEqual(runs(), []);
  });

  test('runs the script with bun from the tool PATH in the root and answers its JSON', async () => {
    put('accounts/acme/tools/generate-higgsfield-production.ts', '// script');
    setControl(`export default () => { process.stdout.write('\\n {"video": "out/final.mp4", "cost": [1, 2.5]}\\n'); process.stderr.write('progress'); return 0; };\n`);
    assert.deepEqual(await generate({ candidateId: 'candidate-2' }), {
      ok: true,
      value: { cost: [1, 2.5], video: 'out/final.mp4' },
    });
    assert.deepEqual(runs(), [
      {
        cwd: root,
        argv: ['run', script(), '--candidate', 'candidate-2', '--concurrency', '2', '--json'],
        path: `${toolPath}:/opt/homebrew/bin:/usr/local/bin`,
      },
    ]);
  });

  test('a failed run reports the tail of standard error only; an empty answer is no report', async () => {
    put('accounts/acme/tools/generate-higgsfield-production.ts', '// script');
    setControl(`export default () => { process.stdout.write('{"partial": true}'); process.stderr.write('x'.repeat(2000) + ' quota exceeded \\n'); return 1; };\n`);
    assert.deepEqual(
      await generate(),
      refusal(
        'higgsfield_production_failed',
        `Higgsfield素材生成または完成動画の書き出しに失敗しました: ${'x'.repeat(1200 - 15)} quota exceeded`,
      ),
    );
    setControl(`export default () => 0;\n`);
    const empty = await generate();
    assert.equal(empty.error.code, 'higgsfield_production_output_invalid');
    assert.equal(empty.error.message, 'Higgsfield制作結果を解析できません: EOF while parsing a value at line 1 column 0');
    setControl(`export default () => { process.stdout.write('done: {"a": 1}'); return 0; };\n`);
    assert.equal((await generate()).error.code, 'higgsfield_production_output_invalid');
  });

  test('a report beyond 64 MiB is refused as such, not parsed half', async () => {
    put('accounts/acme/tools/generate-higgsfield-production.ts', '// script');
    setControl(`export default async () => {
  const chunk = '"' + 'x'.repeat(1024 * 1024 - 2) + '"';
  for (let i = 0; i <= 64; i += 1) await new Promise((done) => process.stdout.write(chunk, done));
  return 0;
};
`);
    assert.deepEqual(
      await generate({}, 120_000),
      refusal('higgsfield_production_output_invalid', 'Higgsfield制作結果を解析できません: 標準出力が64 MiBを超えました'),
    );
  });

  test('no bun on the tool PATH: the script cannot be started', async (t) => {
    if (existsSync('/opt/homebrew/bin/bun') || existsSync('/usr/local/bin/bun')) return t.skip('bun is installed');
    put('accounts/acme/tools/generate-higgsfield-production.ts', '// script');
    const empty = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-no-bun-')));
    const bare = startDispatch({ PATH: empty, TMPDIR: temporary });
    try {
      assert.deepEqual(
        await bare.call('generate_higgsfield_script_video', { root, account: 'acme', candidateId: 'c-1' }),
        refusal('higgsfield_production_unavailable', 'Higgsfield制作ツールを起動できません: No such file or directory (os error 2)'),
      );
    } finally {
      await bare.close();
      rmSync(empty, { recursive: true, force: true });
    }
  });
});
