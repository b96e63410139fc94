// Every folder of src/ is one layer, and a file includes only from its own layer or those below.
// The order, from the ground up, is the one below; the top-level CMakeLists.txt adds the folders
// in it, so each links only libraries already declared, and README's layout table lists them in
// it. A file in <folder>/tests (or bench) is held to its folder's rule, so a test may use the
// fixtures of its own folder and of the layers below.
//
//   node --test src/app/tests/include_layers.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const layers = [
  'platform',
  'json',
  'domain',
  'command_table',
  'preview_scope',
  'library',
  'posting',
  'project_api',
  'central_api',
  'knowledge',
  'teacher_blueprints',
  'script_workflow',
  'shell',
  'app',
];

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const src = path.join(repo, 'src');
const sourceFile = /\.(h|hpp|cpp|cc|inc)$/;
const includeLine = /^\s*#\s*include\s*"([^"]+)"/;

function filesUnder(directory) {
  const found = [];
  for (const entry of readdirSync(directory, { withFileTypes: true })) {
    const at = path.join(directory, entry.name);
    if (entry.isDirectory()) found.push(...filesUnder(at));
    else if (sourceFile.test(entry.name)) found.push(at);
  }
  return found;
}

// Folders of src/ (the include root): a quoted include whose first part names one is cross-folder.
const folders = new Set(readdirSync(src).filter((name) => statSync(path.join(src, name)).isDirectory()));

// Each offending line as "file:line: #include "x" (from <layer> up to <layer>)".
export function upwardIncludes() {
  const rank = new Map(layers.map((name, index) => [name, index]));
  const found = [];
  for (const file of filesUnder(src)) {
    const relative = path.relative(src, file);
    const from = relative.split(path.sep)[0];
    const lines = readFileSync(file, 'utf8').split('\n');
    lines.forEach((line, index) => {
      const match = includeLine.exec(line);
      if (!match || !match[1].includes('/')) return;
      const to = match[1].split('/')[0];
      if (!folders.has(to) || to === from) return;
      if (!rank.has(from) || !rank.has(to)) {
        found.push(`src/${relative}:${index + 1}: ${line.trim()} (a folder outside the layer order)`);
      } else if (rank.get(to) > rank.get(from)) {
        found.push(`src/${relative}:${index + 1}: ${line.trim()} (from ${from} up to ${to})`);
      }
    });
  }
  return found;
}

test('every folder of src/ has its place in the layer order', () => {
  const missing = [...folders].filter((name) => !layers.includes(name)).sort();
  assert.deepEqual(missing, []);
  const absent = layers.filter((name) => !folders.has(name));
  assert.deepEqual(absent, []);
});

test('no include runs up the layer order', () => {
  assert.deepEqual(upwardIncludes(), []);
});

test('the top-level CMakeLists.txt adds the folders in the layer order', () => {
  const text = readFileSync(path.join(repo, 'CMakeLists.txt'), 'utf8');
  const added = [...text.matchAll(/^add_subdirectory\(src\/([a-z_]+)\)/gm)].map((match) => match[1]);
  assert.deepEqual(added, layers);
});

// The CMake text of one folder, its included .cmake files in place.
function cmakeText(directory, file = 'CMakeLists.txt') {
  const text = readFileSync(path.join(directory, file), 'utf8');
  return text.replace(/^include\(\$\{CMAKE_CURRENT_(?:SOURCE|LIST)_DIR\}\/([^)]+\.cmake)\)$/gm,
                      (_, included) => cmakeText(directory, included));
}

test('every library a folder links was declared before, by its own folder or one below', () => {
  const declared = new Set(['tolmira_settings']);
  const early = [];
  for (const layer of layers) {
    const text = cmakeText(path.join(src, layer));
    for (const [, command, body] of text.matchAll(/\b(add_library|add_executable|tolmira_add_test|target_link_libraries)\(([^)]*)\)/g)) {
      const words = body.split(/\s+/).filter(Boolean);
      if (command === 'add_library' || command === 'add_executable') {
        declared.add(words[0]);
        continue;
      }
      const owner = command === 'tolmira_add_test' ? words[1] : words[0];
      const linked = command === 'tolmira_add_test' ? words.slice(words.indexOf('LIBS') + 1) : words.slice(1);
      if (command === 'tolmira_add_test') declared.add(owner);
      if (command === 'tolmira_add_test' && !words.includes('LIBS')) continue;
      for (const name of linked) {
        if (name.startsWith('tolmira_') && !declared.has(name)) early.push(`src/${layer}: ${owner} links ${name}`);
      }
    }
  }
  assert.deepEqual(early, []);
});

test("README's layout table lists the folders in the layer order", () => {
  const text = readFileSync(path.join(repo, 'README.md'), 'utf8');
  const listed = [...text.matchAll(/^\| `src\/([a-z_]+)` \|/gm)].map((match) => match[1]);
  assert.deepEqual(listed, layers);
});
