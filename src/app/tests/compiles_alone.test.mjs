// Every source and every header of src/ compiles on its own, and includes no header of the
// project that it does not use. The build compiles sources in batches (unity builds) behind a
// precompiled header, so a file that forgets an include still builds there, on whatever its
// neighbours in the batch brought; here each file is parsed once, alone, by clang's include
// cleaner (clang-include-cleaner): a source as it is, a header as the main file, each with the flags
// its target has in the build (build/compile_commands.json). A file that does not compile alone
// fails the parse; an include "…" of a header under src/ whose names the file does not use is
// reported.
//
// What makes a parse cheaper without hiding what it looks for:
// - The build's precompiled outside headers (the standard headers, nlohmann/json and GoogleTest
//   listed in cmake/pch.cmake, compiled again by clang into a header of its own) come first, as in
//   every build, so a file that forgets one of those few still builds wherever the program is built.
//   The few sources the build compiles without them get them here too: the build compiles each of
//   those on its own, without them, already.
// - A few project headers that many files reach (`hubHeaders`) are precompiled as well, each with
//   the project headers it includes, for the files whose own includes, followed from header to
//   header, reach it: such a file sees nothing it would not see alone, only sooner, and each of
//   those headers is parsed alone as well, so an include one of them forgets still shows.
// Every other header, GTK's, GLib's, curl's, ICU's and the rest of the standard library, is parsed
// as the file includes it. TOLMIRA_COMPILE_WITHOUT_PCH=1 parses without any precompiled header.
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

/** The project headers a file includes, and those they include, as the compiler finds them. */
const reachedSoFar = new Map();
function reachedHeaders(file, memo = reachedSoFar) {
  if (memo.has(file)) return memo.get(file);
  const reached = new Set();
  memo.set(file, reached);
  for (const header of includedHeaders(file)) {
    reached.add(header);
    for (const further of reachedHeaders(header, memo)) reached.add(further);
  }
  return reached;
}

/** The project header an #include "name" in `file` finds: beside it, else under src/ (or none). */
function projectHeader(file, name) {
  return [path.join(path.dirname(file), name), path.join(src, name)].find((at) => existsSync(at));
}

/** The project headers a file's own #include "…" lines name, in their order. */
function includedHeaders(file) {
  const found = [];
  for (const [, name] of textOf(file).matchAll(/^\s*#\s*include\s*"([^"]+)"/gm)) {
    const header = projectHeader(file, name);
    if (header) found.push(header);
  }
  return found;
}

/** A header and every project header it reaches, each after the ones it includes. */
function inIncludeOrder(header, placed = new Set(), order = []) {
  if (placed.has(header)) return order;
  placed.add(header);
  for (const included of includedHeaders(header)) inIncludeOrder(included, placed, order);
  order.push(header);
  return order;
}

/**
 * Whether a header can be precompiled for the files that reach it: not one that comments tell the
 * include cleaner about (IWYU pragmas, which it reads only from headers it parses), nor one with a
 * condition in it (its includes might not all count), nor one that reaches either.
 */
function precompilable(header) {
  const plain = (at) => !/IWYU pragma/.test(textOf(at)) && !conditional(at);
  return plain(header) && [...reachedHeaders(header)].every(plain);
}

/** A file's text, read once for the include walk and the choice of hubs. */
const textSoFar = new Map();
function textOf(at) {
  if (!textSoFar.has(at)) textSoFar.set(at, readFileSync(at, 'utf8'));
  return textSoFar.get(at);
}

/** Whether a file has a condition in it, under which an include might not count. */
const conditional = (at) => /^\s*#\s*if/m.test(textOf(at));

/**
 * The headers worth precompiling for the files of one precompiled outside header, by a greedy
 * choice: each file is parsed with the one of them that brings it the most project text, and a
 * header is chosen while what it saves its files, weighed in bytes of project headers they no longer
 * parse, is more than twice what precompiling it costs. The heaviest come first.
 */
function hubHeaders(files) {
  const bytes = new Map();
  const weightOf = (header) => {
    if (!bytes.has(header)) {
      const all = [header, ...reachedHeaders(header)];
      bytes.set(header, all.reduce((sum, at) => sum + readFileSync(at).length, 0));
    }
    return bytes.get(header);
  };
  const readers = new Map();
  files.forEach(({ file }, index) => {
    for (const header of reachedHeaders(file)) {
      if (precompilable(header)) readers.set(header, [...(readers.get(header) ?? []), index]);
    }
  });
  const best = new Array(files.length).fill(0);
  const chosen = [];
  for (;;) {
    let pick = null;
    for (const [header, who] of readers) {
      const weight = weightOf(header);
      const saved = who.reduce((sum, index) => sum + Math.max(0, weight - best[index]), 0) - 2 * weight;
      if (saved > 0 && (!pick || saved > pick.saved)) pick = { header, saved, who };
    }
    if (!pick) return chosen.sort((a, b) => weightOf(b) - weightOf(a));
    chosen.push(pick.header);
    readers.delete(pick.header);
    for (const index of pick.who) best[index] = Math.max(best[index], weightOf(pick.header));
  }
}

/**
 * The heaviest of `hubs` that a file reaches, or null. None for a file that has a condition on its
 * way to them: a hub it includes only under that condition would give it declarations it may not see.
 */
function hubFor(file, hubs) {
  const reached = reachedHeaders(file);
  if (conditional(file) || [...reached].some(conditional)) return null;
  return hubs.find((hub) => reached.has(hub)) ?? null;
}

/**
 * Clang's own compiled copy of each precompiled header of the build (GCC's cannot be read by
 * clang), made with the flags of the files that use it, and over it a precompiled header for each of
 * its hub headers. A macro the header was compiled with must be defined alike in every file that
 * reads it, so only the definitions all its users share go in. Returns, for each file, the
 * precompiled header it is to be parsed with (or none).
 */
async function clangHeaders(files, into) {
  const byHeader = new Map();
  for (const entry of files) {
    const { pch } = entry.command;
    if (pch) byHeader.set(pch, [...(byHeader.get(pch) ?? []), entry]);
  }
  const failures = [];
  const compile = async (header, flags, directory, output, over) => {
    // The header's own template instantiations are made once here, not again at the end of every
    // file that reads it (most of an otherwise empty file's parse).
    const result = await run(
      'clang++-19',
      [...flags, '-w', '-fpch-instantiate-templates', ...(over ? ['-include-pch', over] : []), '-x', 'c++-header', header, '-o', output],
      directory,
    );
    if (result.status !== 0) failures.push(`${header}:\n${result.output}`);
    return result.status === 0 ? output : null;
  };
  const chosen = new Map();
  await Promise.all(
    [...byHeader].map(async ([header, users], index) => {
      const defines = (flags) => new Set(flags.filter((flag) => flag.startsWith('-D')));
      const shared = users.map((user) => defines(user.command.flags)).reduce((a, b) => new Set([...a].filter((d) => b.has(d))));
      const flagsOf = ({ command }) => command.flags.filter((flag) => !flag.startsWith('-D') || shared.has(flag));
      const outside = await compile(header, flagsOf(users[0]), users[0].command.directory, path.join(into, `${index}.pch`));
      const hubs = hubHeaders(users);
      const compiled = await Promise.all(
        hubs.map(async (hub, at) => {
          const list = path.join(into, `${index}-${at}.hxx`);
          writeFileSync(list, inIncludeOrder(hub).map((name) => `#include "${name}"\n`).join(''));
          // With the include paths of a file that reaches it, which the outside headers it includes need.
          const reader = users.find(({ file }) => reachedHeaders(file).has(hub));
          const output = path.join(into, `${index}-${at}.pch`);
          return outside && (await compile(list, flagsOf(reader), reader.command.directory, output, outside));
        }),
      );
      for (const { file } of users) {
        const hub = hubFor(file, hubs);
        chosen.set(file, (hub && compiled[hubs.indexOf(hub)]) ?? outside);
      }
    }),
  );
  assert.deepEqual(failures, [], 'precompiled headers clang could not compile');
  return chosen;
}

const removalLine = /^- (["<])(.+)[">] @Line:(\d+)$/;
const errorLine = /^(.+?):\d+:\d+: (?:fatal )?error: /;

/** A file parsed alone: its errors, and the project headers it includes without using them. */
async function parseAlone({ file, command, asHeader }, pch) {
  const all = process.env.TOLMIRA_INCLUDE_FINDINGS === 'all';
  const args = [
    '--print=changes',
    ...(all ? [] : ['--insert=false']),
    file,
    '--',
    ...command.flags,
    '-Wno-unknown-warning-option',
    ...(pch ? ['-include-pch', pch] : []),
    ...(asHeader ? ['-x', 'c++-header'] : []),
  ];
  const { status, output } = await run('clang-include-cleaner-19', args, command.directory);
  const lines = output.split('\n');
  const errors = lines.filter((line) => errorLine.test(line));
  const written = textOf(file).split('\n');
  const unused = [];
  for (const line of lines) {
    const match = removalLine.exec(line);
    if (!match || match[1] !== '"') continue;
    if (projectHeader(file, match[2])) unused.push(`${path.relative(repo, file)}:${match[3]}: ${(written[Number(match[3]) - 1] ?? '').trim()}`);
  }
  if (all) {
    const findings = lines.filter((line) => /^[-+] /.test(line));
    if (findings.length > 0) console.log(`${path.relative(repo, file)}:\n${findings.join('\n')}`);
  }
  const failed = status !== 0 || errors.length > 0;
  return { file, failed, unused, output: failed ? (errors.length > 0 ? errors.join('\n') : output) : '' };
}

/**
 * The build's precompiled header for a source the build compiles without one: that of the sources
 * whose flags, but for their macros and include paths, are the same as its own.
 */
function withOutsideHeader(sources) {
  const shape = (command) => command.flags.filter((flag) => !/^-[DI]|^-isystem/.test(flag) && !flag.startsWith('/')).join(' ');
  const byShape = new Map();
  for (const command of sources.values()) {
    if (command.pch && !byShape.has(shape(command))) byShape.set(shape(command), command.pch);
  }
  for (const command of sources.values()) command.pch ??= byShape.get(shape(command)) ?? null;
  return sources;
}

test('every source and header of src/ compiles alone and uses each project header it includes', { skip: !existsSync(database) && `no ${database}` }, async () => {
  const sources = withOutsideHeader(sourceCommands());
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
    const pchOf = process.env.TOLMIRA_COMPILE_WITHOUT_PCH
      ? new Map()
      : await clangHeaders(files, scratch);
    const width = Number(process.env.TOLMIRA_COMPILE_JOBS) || availableParallelism();
    const results = await inParallel(
      files.map((entry) => () => parseAlone(entry, pchOf.get(entry.file))),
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
