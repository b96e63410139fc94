// Every source and every header of src/ compiles on its own. The build compiles sources in
// batches (unity builds) behind a precompiled header, so a file that forgets an include still
// builds there, on whatever its neighbours in the batch or the precompiled header brought; here
// each source is compiled alone, and each header as the only include of an empty source, with
// the flags its target has in the build (build/compile_commands.json) less the precompiled
// header. Only the front end runs (-fsyntax-only): a missing include is a front-end error.
//
//   node --test src/app/tests/compiles_alone.test.mjs
//   TOLMIRA_COMPILE_COMMANDS=other/compile_commands.json node --test ...   another build tree
//   TOLMIRA_COMPILE_ONLY='library/' node --test ...                        only the files it matches
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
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

/** A compile command's words without its input, output, dependency file and precompiled header. */
export function aloneFlags(words) {
  const kept = [];
  for (let i = 0; i < words.length; i++) {
    const w = words[i];
    if (['-o', '-c', '-MF', '-MT', '-MQ', '-include'].includes(w)) {
      i++;
    } else if (!['-MD', '-MMD', '-Winvalid-pch'].includes(w)) {
      kept.push(w);
    }
  }
  return kept;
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
    const flags = aloneFlags(words);
    const inputs = /[/\\]Unity[/\\]unity_\d+_cxx\.cxx$/.test(entry.file)
      ? [...readFileSync(entry.file, 'utf8').matchAll(/^#include "(.+)"$/gm)].map((m) => m[1])
      : [entry.file];
    for (const input of inputs) {
      const file = path.resolve(entry.directory, input);
      if (file.startsWith(src + path.sep) && !byFile.has(file)) {
        byFile.set(file, { directory: entry.directory, flags });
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

function compile({ directory, flags }, args, input) {
  return new Promise((resolve) => {
    const child = spawn(flags[0], [...flags.slice(1), '-fsyntax-only', ...args], {
      cwd: directory,
      stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    child.on('close', (status) => resolve({ status, output }));
    child.on('error', (error) => resolve({ status: -1, output: String(error) }));
    child.stdin?.end(input);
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

test('every source and header of src/ compiles alone', { skip: !existsSync(database) && `no ${database}` }, async () => {
  const sources = sourceCommands();
  const texts = new Map([...sources.keys()].map((file) => [file, readFileSync(file, 'utf8')]));
  // TOLMIRA_COMPILE_ONLY=<regular expression>: only the files whose path matches, for a quick look.
  const only = new RegExp(process.env.TOLMIRA_COMPILE_ONLY ?? '');
  const headers = filesUnder(src, /\.h$/)
    .filter((file) => only.test(file))
    .sort();
  const jobs = [];
  for (const [file, command] of [...sources].sort(([a], [b]) => a.localeCompare(b))) {
    if (!only.test(file)) continue;
    jobs.push(async () => ({ file, ...(await compile(command, [file])) }));
  }
  const unplaced = [];
  for (const header of headers) {
    const command = commandForHeader(header, sources, texts);
    if (!command) {
      unplaced.push(path.relative(repo, header));
      continue;
    }
    const include = `#include "${path.relative(src, header)}"\n`;
    jobs.push(async () => ({ file: header, ...(await compile(command, ['-x', 'c++', '-'], include)) }));
  }
  const width = Number(process.env.TOLMIRA_COMPILE_JOBS) || availableParallelism();
  const failed = (await inParallel(jobs, width)).filter((result) => result.status !== 0);
  const report = failed.map(({ file, output }) => `${path.relative(repo, file)}:\n${output.split('\n').slice(0, 12).join('\n')}`);
  assert.deepEqual(unplaced, [], 'headers with no compiled source in their folder to take flags from');
  assert.ok(jobs.length > 0, `nothing to compile from ${database}`);
  assert.equal(failed.length, 0, `${failed.length} of ${jobs.length} files do not compile alone:\n\n${report.join('\n\n')}`);
});
