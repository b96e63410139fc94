// Every program command the web interface calls must be in the native command table, so a wrapper
// can never call a name the table lacks by mistake (the shell would answer "Command … not found"),
// and every argument object a wrapper writes out must use the keys the command reads, so a
// misspelt key fails here instead of reaching the command as an absent argument.
//
//   node --test src/app/tests/command_names.test.mjs
//   (TOLMIRA_DISPATCH: the command driver, default build/tolmira-dispatch; TOLMIRA_WEB_DIR: web/)

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const webDir = process.env.TOLMIRA_WEB_DIR ?? path.join(repoRoot, "web");
const dispatch = process.env.TOLMIRA_DISPATCH ?? path.join(repoRoot, "build", "tolmira-dispatch");
const ts = createRequire(path.join(webDir, "package.json"))("typescript");

// The interface's own sources: every area, without tests and the helpers that only tests import.
function sourceFiles() {
  const files = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== "node_modules" && entry.name !== "dist" && entry.name !== "public") walk(full);
      } else if (/\.tsx?$/.test(entry.name) && !/\.(test|d)\.tsx?$/.test(entry.name)) {
        const text = readFileSync(full, "utf8");
        if (!/from\s+["']vitest["']/.test(text)) files.push({ file: path.relative(webDir, full), text });
      }
    }
  };
  for (const entry of readdirSync(webDir, { withFileTypes: true })) {
    if (entry.isDirectory() && !["node_modules", "dist"].includes(entry.name)) walk(path.join(webDir, entry.name));
  }
  return files;
}

function nameOfFunction(node) {
  if ((ts.isFunctionDeclaration(node) || ts.isMethodDeclaration(node)) && node.name) return node.name.getText();
  const parent = node.parent;
  if (parent && (ts.isVariableDeclaration(parent) || ts.isPropertyAssignment(parent)) && ts.isIdentifier(parent.name)) {
    return parent.name.text;
  }
  return undefined;
}

function enclosingFunction(node) {
  for (let at = node.parent; at; at = at.parent) if (ts.isFunctionLike(at)) return at;
  return undefined;
}

function calleeName(call) {
  const callee = call.expression;
  if (ts.isIdentifier(callee)) return callee.text;
  if (ts.isPropertyAccessExpression(callee)) return callee.name.text;
  return undefined;
}

// The command names the interface calls. A call goes through `invoke` (the bridge's, and the
// shell's own `window.__TOLMIRA__.invoke`) or through a function that hands its own parameter on
// as the name; such forwarders are found by following the parameter, to a fixed point.
function calledNames() {
  const sources = sourceFiles().map(({ file, text }) => ({
    file,
    tree: ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, file.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS),
  }));
  const callers = new Set(["invoke"]);
  for (;;) {
    const names = new Map();
    const calls = [];
    const unresolved = [];
    const before = callers.size;
    for (const { file, tree } of sources) {
      const constants = new Map();
      const visitConstants = (node) => {
        if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.initializer &&
            ts.isStringLiteralLike(node.initializer) && (ts.getCombinedNodeFlags(node) & ts.NodeFlags.Const)) {
          constants.set(node.name.text, node.initializer.text);
        }
        ts.forEachChild(node, visitConstants);
      };
      visitConstants(tree);
      const visit = (node) => {
        if (ts.isCallExpression(node) && callers.has(calleeName(node)) && node.arguments.length > 0) {
          const first = node.arguments[0];
          const where = `${file}:${tree.getLineAndCharacterOfPosition(node.getStart()).line + 1}`;
          const literal = ts.isStringLiteralLike(first) ? first.text : ts.isIdentifier(first) ? constants.get(first.text) : undefined;
          const owner = enclosingFunction(node);
          const forwarded = ts.isIdentifier(first) && owner?.parameters.some((p) => ts.isIdentifier(p.name) && p.name.text === first.text);
          if (literal !== undefined) {
            names.set(literal, [...(names.get(literal) ?? []), where]);
            calls.push({ name: literal, where, keys: argumentKeys(node.arguments[1]) });
          } else if (forwarded && nameOfFunction(owner)) {
            callers.add(nameOfFunction(owner));
          } else {
            unresolved.push(`${where}: ${first.getText()}`);
          }
        }
        ts.forEachChild(node, visit);
      };
      visit(tree);
    }
    if (callers.size === before) return { names, calls, unresolved, callers };
  }
}

// The keys of the argument object a call writes out, when the call spells them: no argument, an
// object literal of plain members, or such a literal handed through `definedOnly`. Anything else
// (a variable, a spread) is not read: undefined.
function argumentKeys(args) {
  if (args === undefined) return [];
  if (ts.isCallExpression(args) && calleeName(args) === "definedOnly" && args.arguments.length === 1) {
    return argumentKeys(args.arguments[0]);
  }
  if (!ts.isObjectLiteralExpression(args)) return undefined;
  const keys = [];
  for (const member of args.properties) {
    if (!(ts.isShorthandPropertyAssignment(member) || ts.isPropertyAssignment(member))) return undefined;
    if (ts.isIdentifier(member.name) || ts.isStringLiteralLike(member.name)) keys.push(member.name.text);
    else return undefined;
  }
  return keys;
}

// Each table line: the name, then its argument keys ("key", or "key?" when optional), or "*" when
// a hand-written adapter reads the keys.
function tableCommands() {
  const commands = new Map();
  const lines = execFileSync(dispatch, ["--list-commands"], { encoding: "utf8" }).split("\n").filter(Boolean);
  for (const line of lines) {
    const [name, ...keys] = line.split(" ");
    commands.set(name, keys.includes("*") ? undefined : keys.map((key) => ({ key: key.replace(/\?$/, ""), optional: key.endsWith("?") })));
  }
  return commands;
}

function tableNames() {
  return [...tableCommands().keys()];
}

test("every program command the interface calls is in the command table", () => {
  const { names, unresolved } = calledNames();
  const table = new Set(tableNames());
  const program = [...names.keys()].filter((name) => !name.startsWith("plugin:"));
  // The scan itself must see the wrappers, or the comparison below proves nothing.
  assert.ok(program.length > 0, `no command calls found under ${webDir}`);
  assert.deepEqual(unresolved, [], "command names the scan cannot read; name commands with a literal");

  const missing = program.filter((name) => !table.has(name));
  assert.deepEqual(
    missing.map((name) => `${name} (${names.get(name).join(", ")})`),
    [],
    "called by the interface but not in the command table",
  );
});

test("every argument object the interface writes out uses the keys its command reads", () => {
  const { calls } = calledNames();
  const table = tableCommands();
  const checked = calls.filter(({ name, keys }) => keys !== undefined && table.get(name) !== undefined);
  // The scan must read the wrappers' argument objects, or the comparison below proves nothing.
  assert.ok(checked.some(({ keys }) => keys.length > 0), `no argument objects read under ${webDir}`);

  const wrong = [];
  for (const { name, where, keys } of checked) {
    const known = table.get(name);
    for (const key of keys) {
      if (!known.some((entry) => entry.key === key)) wrong.push(`${name} (${where}): key ${key} is not read by the command`);
    }
    for (const entry of known) {
      if (!entry.optional && !keys.includes(entry.key)) wrong.push(`${name} (${where}): required key ${entry.key} is not passed`);
    }
  }
  assert.deepEqual(wrong, [], "argument keys the command table does not read");
});

test("the table lists its names", () => {
  const listed = tableNames();
  assert.ok(listed.includes("tolmira_project_sessions"), listed.join(" "));
  assert.deepEqual(listed, [...listed].sort(), "byte-wise order");
});
