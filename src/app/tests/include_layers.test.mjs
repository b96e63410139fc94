// Every folder of src/ is one layer, and a file includes only from its own layer or those below.
// The order, from the ground up, is the one below; the top-level CMakeLists.txt adds the folders
// in it, so each links only libraries already declared, and README's layout table lists them in
// it. A file in <folder>/tests (or bench) is held to its folder's rule, so a test may use the
// fixtures of its own folder and of the layers below.
//
// An area (a folder of the program's own subjects, between the command table and the shell) may
// include another area only when its entry in `areaUses` names it: the order alone would let an
// area lean sideways on any area below it, and a helper two areas share belongs further down.
//
// A folder's namespace is its own name: every named namespace a file opens at file scope is its
// folder's (`library`, `library::testing`, `posting::commands`), so a reader who sees a name knows
// the folder. A file may also open a lower folder's namespace, to declare a name of that folder
// ahead or a test printer beside the type it prints, and an unnamed namespace for what is its
// own; never a higher folder's (a forward declaration up hides an upward tie from the include
// rule) and never a name that is no folder.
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

// For each area, the areas below it that it includes, and no more: an entry that rests on a single
// use names it, so the entry goes when the use does.
export const areaUses = {
  preview_scope: [],
  // library/commands.h: the commands that load a library move the preview scope.
  library: ['preview_scope'],
  // posting_tool.cpp: the library's error codes.
  posting: ['library'],
  project_api: [],
  central_api: [],
  // knowledge.cpp: the account store (its tests: the account store's fixture).
  knowledge: ['library'],
  // store.cpp: the account store (its tests: the account store's fixture).
  teacher_blueprints: ['library'],
  // posting: higgsfield.cpp runs a posting tool.
  script_workflow: ['library', 'posting'],
};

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

// Each offending line as "file:line: #include "x" (from <layer> up to <layer>)", or "(area <a>
// does not name <b>)" for an include between areas that `areaUses` does not allow.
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
      } else if (from in areaUses && to in areaUses && !areaUses[from].includes(to)) {
        found.push(`src/${relative}:${index + 1}: ${line.trim()} (area ${from} does not name ${to})`);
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

test('no include runs up the layer order, and an area includes only the areas it names', () => {
  assert.deepEqual(upwardIncludes(), []);
});

test('the areas are the layers between the command table and the shell, and each names only areas below it', () => {
  const first = layers.indexOf('command_table') + 1;
  assert.deepEqual(Object.keys(areaUses), layers.slice(first, layers.indexOf('shell')));
  const late = Object.entries(areaUses).flatMap(([area, uses]) =>
    uses.filter((used) => !(layers.indexOf(used) < layers.indexOf(area))).map((used) => `${area}: ${used}`));
  assert.deepEqual(late, []);
});

// The C++ text with comments, string and character literals and preprocessor lines blanked
// (newlines kept, so positions still give line numbers).
export function codeOnly(text) {
  const pieces = [];
  const blank = (piece) => piece.replace(/[^\n]/g, ' ');
  const lineComment = /\/\/[^\n]*/y;
  const blockComment = /\/\*[\s\S]*?(?:\*\/|$)/y;
  const rawString = /(?:u8|[uUL])?R"([^(\s]*)\(/y;
  const string = /"(?:\\.|[^"\\\n])*"/y;
  const character = /'(?:\\.|[^'\\\n])+'/y;
  const directive = /#(?:[^\n\\]|\\[\s\S])*/y;
  const other = /[\s\S]\w*/y;
  let lineStart = true;  // only blanks since the last newline: a "#" there starts a directive
  let at = 0;
  const take = (pattern) => {
    pattern.lastIndex = at;
    const match = pattern.exec(text);
    return match && match.index === at ? match : null;
  };
  while (at < text.length) {
    let match;
    let end;
    const before = at > 0 ? text[at - 1] : '';
    if ((match = take(lineComment)) || (match = take(blockComment))) {
      end = at + match[0].length;
    } else if ((match = take(rawString))) {
      const close = text.indexOf(`)${match[1]}"`, at + match[0].length);
      end = close < 0 ? text.length : close + match[1].length + 2;
    } else if ((match = take(string))) {
      end = at + match[0].length;
    } else if (!/\w/.test(before) && (match = take(character))) {
      end = at + match[0].length;  // not 1'000, whose quote separates digits
    } else if (lineStart && (match = take(directive))) {
      end = at + match[0].length;
    } else {
      match = take(other);
      pieces.push(match[0]);
      if (match[0] === '\n') lineStart = true;
      else if (!/^[ \t]$/.test(match[0])) lineStart = false;
      at += match[0].length;
      continue;
    }
    pieces.push(blank(text.slice(at, end)));
    lineStart = false;
    at = end;
  }
  return pieces.join('');
}

// The named and unnamed namespaces a file opens at file scope: { name, line } ("" for unnamed).
export function fileScopeNamespaces(text) {
  const code = codeOnly(text);
  const opened = [];
  // One entry per open brace: its kind, "namespace", "extern" (a linkage block, which keeps file
  // scope) or "other".
  const stack = [];
  const token = /namespace\s+((?:[A-Za-z_]\w*\s*::\s*)*[A-Za-z_]\w*)?\s*([{=])|\bnamespace\s*\{|extern\s*\{|[{}]/g;
  for (let match; (match = token.exec(code));) {
    const found = match[0];
    if (found === '}') {
      stack.pop();
    } else if (found === '{') {
      stack.push('other');
    } else if (found.startsWith('extern')) {
      stack.push('extern');
    } else if (found.endsWith('{')) {
      if (stack.every((kind) => kind === 'extern')) {
        const line = code.slice(0, match.index).split('\n').length;
        opened.push({ name: (match[1] ?? '').replace(/\s+/g, ''), line });
      }
      stack.push('namespace');
    }
  }
  return opened;
}

// Each namespace a file opens at file scope that is not its folder's, a lower folder's or unnamed,
// as "file:line: namespace x (why)".
export function strangeNamespaces() {
  const rank = new Map(layers.map((name, index) => [name, index]));
  const found = [];
  for (const file of filesUnder(src)) {
    const relative = path.relative(src, file);
    const from = relative.split(path.sep)[0];
    for (const { name, line } of fileScopeNamespaces(readFileSync(file, 'utf8'))) {
      if (name === '') continue;
      const outermost = name.split('::')[0];
      if (outermost === from) continue;
      const where = `src/${relative}:${line}: namespace ${name}`;
      if (!rank.has(outermost)) found.push(`${where} (no folder of that name)`);
      else if (rank.get(outermost) > rank.get(from)) found.push(`${where} (a forward declaration up, into ${outermost})`);
    }
  }
  return found;
}

test("every file's namespaces are its folder's, a lower folder's or unnamed", () => {
  assert.deepEqual(strangeNamespaces(), []);
});

test('the namespace reader finds file-scope namespaces past comments, literals and nesting', () => {
  const text = [
    '#include "x.h"  // namespace nope {',
    'namespace fs = std::filesystem;',
    '/* namespace hidden { */',
    'namespace library::testing {',
    'namespace detail {',
    'const char* s = "namespace quoted {";',
    'const char* r = R"js(namespace raw { })js";',
    'char c = \'{\';',
    '}  // namespace detail',
    '}',
    'namespace {',
    'struct A { int f() { return 1\'000; } };',
    '}',
    'extern "C" {',
    'namespace platform { class FileOps; }',
    '}',
  ].join('\n');
  assert.deepEqual(fileScopeNamespaces(text), [
    { name: 'library::testing', line: 4 },
    { name: '', line: 11 },
    { name: 'platform', line: 15 },
  ]);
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

// The library's rooms, from the ground up: each a sub-folder of src/library with a front header
// <room>_room.h that says what the room offers and includes the headers it offers. A file of a
// room (its tests/ too) includes from the library only its own room, the rooms below it and the
// library's ground: the top-level headers in `libraryGround`, which with their sources include
// nothing of the rooms. The rest of the top (commands.cpp and the entries it calls) may use every
// room. Code outside a room reaches it only through its front header and the headers that
// front includes; a test or a benchmark may look further in.
export const libraryRooms = ['media', 'schema', 'validation', 'registration'];
export const libraryGround = [
  'account_store.h',
  'accounts.h',
  'default_root_anchor.h',
  'error_codes.h',
  'errors.h',
  'json_file.h',
  'public_path.h',
  'root.h',
  'root_lock.h',
  'tests/fixture_library.h',
  'tests/media_files.h',
];

const library = path.join(src, 'library');
const roomOf = (inLibrary) => {
  const [first, ...rest] = inLibrary.split('/');
  return rest.length > 0 && libraryRooms.includes(first) ? first : null;
};
const frontOf = (room) => `${room}/${room}_room.h`;

// The headers of each room that code outside it may include: its front and what the front includes.
function roomOffers() {
  const offers = new Map();
  for (const room of libraryRooms) {
    const offered = new Set([frontOf(room)]);
    const front = path.join(library, frontOf(room));
    for (const line of statSync(front, { throwIfNoEntry: false }) ? readFileSync(front, 'utf8').split('\n') : []) {
      const match = includeLine.exec(line);
      if (match && match[1].startsWith(`library/${room}/`)) offered.add(match[1].slice('library/'.length));
    }
    offers.set(room, offered);
  }
  return offers;
}

// Each offending line as "file:line: #include "x" (why)".
export function roomIncludes() {
  const rank = new Map(libraryRooms.map((name, index) => [name, index]));
  const ground = new Set(libraryGround);
  const groundSources = new Set(libraryGround.filter((name) => !name.includes('/')).map((name) => name.replace(/\.h$/, '.cpp')));
  const offers = roomOffers();
  const found = [];
  for (const file of filesUnder(src)) {
    const relative = path.relative(src, file).split(path.sep).join('/');
    const inLibrary = relative.startsWith('library/') ? relative.slice('library/'.length) : null;
    const from = inLibrary === null ? null : roomOf(inLibrary);
    const fromGround = inLibrary !== null && (ground.has(inLibrary) || groundSources.has(inLibrary));
    const looksInside = /(^|\/)(tests|bench)\//.test(relative);
    readFileSync(file, 'utf8').split('\n').forEach((line, index) => {
      const match = includeLine.exec(line);
      if (!match || !match[1].startsWith('library/')) return;
      const target = match[1].slice('library/'.length);
      const to = roomOf(target);
      const at = `src/${relative}:${index + 1}: ${line.trim()}`;
      if (fromGround && !ground.has(target)) {
        found.push(`${at} (the library's ground includes only the ground)`);
      } else if (from !== null && to === null && !ground.has(target)) {
        found.push(`${at} (from room ${from} to the top of the library, outside its ground)`);
      } else if (from !== null && to !== null && rank.get(to) > rank.get(from)) {
        found.push(`${at} (from room ${from} up to room ${to})`);
      } else if (to !== null && to !== from && !looksInside && !offers.get(to).has(target)) {
        found.push(`${at} (inside room ${to}: include library/${frontOf(to)} or a header it includes)`);
      }
    });
  }
  return found;
}

test("the library's rooms are its sub-folders, each with its front header", () => {
  const folders = readdirSync(library, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && !['tests', 'bench'].includes(entry.name))
    .map((entry) => entry.name)
    .sort();
  assert.deepEqual(folders, [...libraryRooms].sort());
  const fronts = libraryRooms.filter((room) => !statSync(path.join(library, frontOf(room)), { throwIfNoEntry: false }));
  assert.deepEqual(fronts, []);
});

test("no include runs up the library's rooms or past a room's front", () => {
  assert.deepEqual(roomIncludes(), []);
});

test("README's layout table lists the library's rooms in their order", () => {
  const text = readFileSync(path.join(repo, 'README.md'), 'utf8');
  const listed = [...text.matchAll(/^\| `src\/library\/([a-z_]+)` \|/gm)].map((match) => match[1]);
  assert.deepEqual(listed, libraryRooms);
});
