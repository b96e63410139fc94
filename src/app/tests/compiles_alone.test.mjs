// Every source and every header of src/ compiles on its own, and includes no header of the
// project that it does not use. The build compiles sources in batches (unity builds) behind a
// precompiled header, so a file that forgets an include still builds there, on whatever its
// neighbours in the batch brought; here each file is parsed once, alone, by clang-tidy with its
// include-cleaner check: a source as it is, a header as the main file, each with the flags its
// target has in the build (build/compile_commands.json). A file that does not compile alone fails
// the parse; an include "…" of a header under src/ whose names the file does not use is reported.
//
// The parse reuses the build's precompiled outside headers (the standard headers, nlohmann/json
// and GoogleTest listed in cmake/pch.cmake, compiled again by clang into a header of its own): they
// were most of each file's parse, and every build compiles with them, so a file that forgets one
// of those few still builds wherever the program is built. Every other header, the project's and
// GTK's, GLib's, curl's, ICU's and the rest of the standard library, is parsed as the file
// includes it, but for a few project headers that most files reach (`groundHeaders`), which a file
// that reaches them all gets precompiled as well. TOLMIRA_COMPILE_WITHOUT_PCH=1 parses without any
// of it, for a look at those few too.
//
// Only project headers are held to "used": the outside libraries give clang no map from their
// internal headers to the one a user is to include (GTK, GLib and libsecret have one umbrella
// header each; GoogleTest's macros come from internal headers), so an umbrella include reads as
// unused and its internal header as missing. TOLMIRA_INCLUDE_FINDINGS=all prints every finding,
// outside headers and missing includes too, without failing on them.
//
//   node --test src/app/tests/compiles_alone.test.mjs
//   TOLMIRA_COMPILE_COMMANDS=other/compile_commands.json node --test ...   another build tree
//   TOLMIRA_COMPILE_ONLY='library/' node --test ...                        only the files it matches
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const src = path.join(repo, 'src');
const database = process.env.TOLMIRA_COMPILE_COMMANDS ?? path.join(repo, 'build/compile_commands.json');

/** The words of a command line as a POSIX shell splits them (CMake quotes with " and \). */
export function shellWords(line) {
  const words = [];
  let word = null;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === "'") {
      const end = line.indexOf("'", i + 1);
      word = (word ?? '') + line.slice(i + 1, end);
      i = end;
    } else if (c === '"') {
      word ??= '';
      for (i++; line[i] !== '"'; i++) {
        if (line[i] === '\\' && '"\\$`'.includes(line[i + 1])) i++;
        word += line[i];
      }
    } else if (c === '\\') {
      word = (word ?? '') + line[++i];
    } else if (/\s/.test(c)) {
      if (word !== null) words.push(word);
      word = null;
    } else {
      word = (word ?? '') + c;
    }
  }
  if (word !== null) words.push(word);
  return words;
}

/**
 * A compile command's flags for clang, without its compiler, input, output, dependency file and
 * precompiled header (`pch`, the header it forces in), and without its warnings: only errors and
 * the include findings are wanted, and clang knows not every warning of GCC's.
 */
export function aloneFlags(words) {
  const flags = [];
  let pch = null;
  for (let i = 1; i < words.length; i++) {
    const w = words[i];
    if (w === '-include') {
      pch = words[++i];
    } else if (['-o', '-c', '-MF', '-MT', '-MQ'].includes(w)) {
      i++;
    } else if (!['-MD', '-MMD', '-g', '-fno-var-tracking-assignments'].includes(w) && !w.startsWith('-W')) {
      flags.push(w);
    }
  }
  return { flags, pch };
}

function filesUnder(directory, pattern) {
  const found = [];
  for (const entry of readdirSync(directory, { withFileTypes: true })) {
    const at = path.join(directory, entry.name);
    if (entry.isDirectory()) found.push(...filesUnder(at, pattern));
    else if (pattern.test(entry.name)) found.push(at);
  }
  return found;
}

/** Each source of src/ the build compiles, with the flags (and directory) of its first target. */
function sourceCommands() {
  const byFile = new Map();
  for (const entry of JSON.parse(readFileSync(database, 'utf8'))) {
    const words = entry.arguments ?? shellWords(entry.command);
    const { flags, pch } = aloneFlags(words);
    const inputs = /[/\\]Unity[/\\]unity_\d+_cxx\.cxx$/.test(entry.file)
      ? [...readFileSync(entry.file, 'utf8').matchAll(/^#include "(.+)"$/gm)].map((m) => m[1])
      : [entry.file];
    for (const input of inputs) {
      const file = path.resolve(entry.directory, input);
      if (file.startsWith(src + path.sep) && !byFile.has(file)) {
        byFile.set(file, { directory: entry.directory, flags, pch });
      }
    }
  }
  return byFile;
}

/**
 * The source whose flags a header is compiled with: its own .cpp, else a source that includes it
 * (one of its own folder first: a header of GTK wrappers needs the GTK flags of a source that
 * uses it, a test fixture header the definitions of its test), else the nearest in its folder.
 */
function commandForHeader(header, sources, texts) {
  const own = header.replace(/\.h$/, '.cpp');
  if (sources.has(own)) return sources.get(own);
  const line = `#include "${path.relative(src, header)}"`;
  const besideLine = `#include "${path.basename(header)}"`;
  const includes = (file) =>
    texts.get(file).includes(line) || (path.dirname(file) === path.dirname(header) && texts.get(file).includes(besideLine));
  const includers = [...sources.keys()].filter(includes).sort();
  const beside = includers.filter((file) => file.startsWith(path.dirname(header) + path.sep));
  const includer = beside[0] ?? includers[0];
  if (includer) return sources.get(includer);
  for (let dir = path.dirname(header); dir.startsWith(src + path.sep); dir = path.dirname(dir)) {
    const near = [...sources.keys()].filter((file) => file.startsWith(dir + path.sep)).sort();
    // Tests and benchmarks bring test-only flags; a header of the program takes a program's.
    const program = near.filter((file) => !/[/\\](tests|bench)[/\\]/.test(file));
    const pick = program[0] ?? near[0];
    if (pick) return sources.get(pick);
  }
  return null;
}

function run(command, args, directory) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd: directory, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    child.on('close', (status) => resolve({ status, output }));
    child.on('error', (error) => resolve({ status: -1, output: String(error) }));
  });
}

async function inParallel(jobs, width) {
  const results = new Array(jobs.length);
  let next = 0;
  const lane = async () => {
    while (next < jobs.length) {
      const at = next++;
      results[at] = await jobs[at]();
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, jobs.length) }, lane));
  return results;
}

/**
 * The project headers most files include, each after the ones it includes itself. A file whose own
 * includes, followed from header to header, reach every one of them is parsed with a precompiled
 * header that holds them too: after the outside headers they were the largest share of such a
 * parse. That they then come before the file's other includes hides nothing the check looks for:
 * each of them, and each header the file includes, is parsed alone as well; and a file that does
 * not reach them all is parsed without them. (None of them is included under a condition.)
 */
const groundHeaders = [
  'json/json.h',
  'json/source.h',
  'json/record.h',
  'platform/sys_error.h',
  'platform/unique_fd.h',
  'platform/file_ops.h',
  'domain/library_error.h',
];

/** The project headers a file includes, and those they include, as the compiler finds them. */
const reachedSoFar = new Map();
function reachedHeaders(file, memo = reachedSoFar) {
  if (memo.has(file)) return memo.get(file);
  const reached = new Set();
  memo.set(file, reached);
  for (const [, name] of readFileSync(file, 'utf8').matchAll(/^\s*#\s*include\s*"([^"]+)"/gm)) {
    const header = [path.join(path.dirname(file), name), path.join(src, name)].find((at) => existsSync(at));
    if (!header) continue;
    reached.add(header);
    for (const further of reachedHeaders(header, memo)) reached.add(further);
  }
  return reached;
}

/**
 * Clang's own compiled copy of each precompiled header of the build (GCC's cannot be read by
 * clang), made with the flags of the files that use it, and a second copy that holds the ground
 * headers after it. A macro the header was compiled with must be defined alike in every file that
 * reads it, so only the definitions all its users share go in.
 */
async function clangHeaders(commands, into) {
  const byHeader = new Map();
  for (const command of commands) {
    if (command.pch) byHeader.set(command.pch, [...(byHeader.get(command.pch) ?? []), command]);
  }
  const made = new Map();
  const failures = [];
  const compile = async (header, users, output) => {
    const defines = (flags) => new Set(flags.filter((flag) => flag.startsWith('-D')));
    const shared = users.map((user) => defines(user.flags)).reduce((a, b) => new Set([...a].filter((d) => b.has(d))));
    const flags = users[0].flags.filter((flag) => !flag.startsWith('-D') || shared.has(flag));
    // The header's own template instantiations are made once here, not again at the end of every
    // file that reads it (most of an otherwise empty file's parse).
    const result = await run(
      'clang++-19',
      [...flags, '-w', '-fpch-instantiate-templates', '-x', 'c++-header', header, '-o', output],
      users[0].directory,
    );
    if (result.status !== 0) failures.push(`${header}:\n${result.output}`);
    return result.status === 0 ? output : null;
  };
  await Promise.all(
    [...byHeader].map(async ([header, users], index) => {
      const ground = path.join(into, `${index}-ground.hxx`);
      writeFileSync(ground, [header, ...groundHeaders].map((name) => `#include "${name}"\n`).join(''));
      const [plain, withGround] = await Promise.all([
        compile(header, users, path.join(into, `${index}.pch`)),
        compile(ground, users, path.join(into, `${index}-ground.pch`)),
      ]);
      made.set(header, { plain, ground: withGround });
    }),
  );
  assert.deepEqual(failures, [], 'precompiled headers clang could not compile');
  return made;
}

const includeCleaner = JSON.stringify({
  Checks: '-*,misc-include-cleaner',
  CheckOptions: { 'misc-include-cleaner.MissingIncludes': String(process.env.TOLMIRA_INCLUDE_FINDINGS === 'all') },
});
const unusedLine = /^(.+?):(\d+):\d+: warning: included header .+ is not used directly \[misc-include-cleaner\]$/;
const errorLine = /^(.+?):\d+:\d+: (?:fatal )?error: /;

/** A file parsed alone: its errors, and the project headers it includes without using them. */
async function parseAlone(file, command, clangPch, asHeader) {
  const copies = clangPch.get(command.pch);
  const reached = reachedHeaders(file);
  const pch = copies && (groundHeaders.every((name) => reached.has(path.join(src, name))) ? copies.ground : copies.plain);
  const args = [
    '--quiet',
    `--config=${includeCleaner}`,
    file,
    '--',
    ...command.flags,
    '-Wno-unknown-warning-option',
    ...(pch ? ['-include-pch', pch] : []),
    ...(asHeader ? ['-x', 'c++-header'] : []),
  ];
  const { status, output } = await run('clang-tidy-19', args, command.directory);
  const lines = output.split('\n');
  const errors = lines.filter((line) => errorLine.test(line));
  const unused = [];
  for (const line of lines) {
    const match = unusedLine.exec(line);
    if (!match) continue;
    const at = path.resolve(command.directory, match[1]);
    const written = readFileSync(at, 'utf8').split('\n')[Number(match[2]) - 1] ?? '';
    const quoted = /^\s*#\s*include\s*"([^"]+)"/.exec(written);
    if (quoted && existsSync(path.join(src, quoted[1]))) unused.push(`${path.relative(repo, at)}:${match[2]}: ${written.trim()}`);
  }
  if (process.env.TOLMIRA_INCLUDE_FINDINGS === 'all') {
    const findings = lines.filter((line) => line.includes('[misc-include-cleaner]'));
    if (findings.length > 0) console.log(findings.join('\n'));
  }
  const failed = status !== 0 || errors.length > 0;
  return { file, failed, unused, output: failed ? (errors.length > 0 ? errors.join('\n') : output) : '' };
}

test('every source and header of src/ compiles alone and uses each project header it includes', { skip: !existsSync(database) && `no ${database}` }, async () => {
  const sources = sourceCommands();
  const texts = new Map([...sources.keys()].map((file) => [file, readFileSync(file, 'utf8')]));
  // TOLMIRA_COMPILE_ONLY=<regular expression>: only the files whose path matches, for a quick look.
  const only = new RegExp(process.env.TOLMIRA_COMPILE_ONLY ?? '');
  const files = [];
  for (const [file, command] of [...sources].sort(([a], [b]) => a.localeCompare(b))) {
    if (only.test(file)) files.push({ file, command, asHeader: false });
  }
  const unplaced = [];
  for (const header of filesUnder(src, /\.h$/).filter((file) => only.test(file)).sort()) {
    const command = commandForHeader(header, sources, texts);
    if (command) files.push({ file: header, command, asHeader: true });
    else unplaced.push(path.relative(repo, header));
  }
  assert.deepEqual(unplaced, [], 'headers with no compiled source in their folder to take flags from');
  assert.ok(files.length > 0, `nothing to parse from ${database}`);

  const scratch = mkdtempSync(path.join(tmpdir(), 'tolmira-alone-'));
  try {
    const clangPch = process.env.TOLMIRA_COMPILE_WITHOUT_PCH
      ? new Map()
      : await clangHeaders(
          files.map(({ command }) => command),
          scratch,
        );
    const width = Number(process.env.TOLMIRA_COMPILE_JOBS) || availableParallelism();
    const results = await inParallel(
      files.map(({ file, command, asHeader }) => () => parseAlone(file, command, clangPch, asHeader)),
      width,
    );
    const failed = results.filter((result) => result.failed);
    const report = failed.map(({ file, output }) => `${path.relative(repo, file)}:\n${output.split('\n').slice(0, 12).join('\n')}`);
    assert.equal(failed.length, 0, `${failed.length} of ${files.length} files do not compile alone:\n\n${report.join('\n\n')}`);
    assert.deepEqual(results.flatMap((result) => result.unused), [], 'project headers included and not used');
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});
