// The root's lock across real processes through tolmira-dispatch: drivers whose temporary
// directories differ still register into one root one at a time; a validation waiting behind
// another program's shared hold of the lock file keeps no preflight of ours waiting; a name at the
// lock file's place that another user took first neither stops nor stalls a command; and what a
// driver killed during a preparation left at the root goes with the next exclusive operation.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import {
  chmodSync, chownSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync,
  rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { crc32, deflateSync } from 'node:zlib';

import { dispatchPath, exited, startDispatch } from './dispatch.mjs';
import { fileText, metadata, schema, sha256, write } from './library_files.mjs';

const skip = existsSync(dispatchPath) ? false : 'needs build/tolmira-dispatch';
const nobody = 65534;
const asNobody = ['setpriv', `--reuid=${nobody}`, `--regid=${nobody}`, '--clear-groups'];

// Acting as another user needs root, and a temporary directory that user can pass through.
const asRoot = process.getuid?.() === 0;
const needsRoot = skip || (!asRoot ? 'needs root to act as another user'
  : spawnSync(asNobody[0], [...asNobody.slice(1), 'test', '-x', tmpdir()]).status !== 0
    ? `needs a temporary directory that uid ${nobody} may enter` : false);
const journalName = '.velmora-asset-manager-registration-journal.json';
const workingPrefix = '.velmora-asset-manager-registration-';

let base;

// A PNG of `width` x 1 grey pixels: a distinct, valid image for every width.
function png(width) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(1, 4);
  header.set([8, 0, 0, 0, 0], 8); // 8-bit greyscale
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width, 0x80)]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(row)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A healthy library of one image asset, owned by `owner` (a uid) when given.
function library(name, owner) {
  const root = path.join(base, name);
  write(path.join(root, 'accounts/catalog.json'), JSON.stringify({
    accounts: [{ slug: 'acme', displayName: 'Acme', status: 'active', icon: 'A', enabledAssetTypes: ['image'] }],
  }));
  const logo = png(1);
  const asset = metadata('logo', 'logo.png', logo);
  write(path.join(root, 'public/images/logo.png'), logo);
  write(path.join(root, 'public/images/logo.png.asset.json'), fileText(asset));
  write(path.join(root, 'public/catalog.json'), fileText([asset]));
  write(path.join(root, 'public/asset.schema.json'), JSON.stringify(schema));
  if (owner !== undefined) spawnSync('chown', ['-R', `${owner}:${owner}`, root]);
  return root;
}

function input(source, filename) {
  return {
    sourcePath: source,
    type: 'image',
    filename,
    label: `画像 ${filename}`,
    description: 'ロックのテスト用の画像です。',
    accountScopes: ['acme'],
    tags: [],
    recommendedUses: [],
    avoidUses: [],
    aliases: [],
    provenance: { sourceType: 'original', source: '撮影チーム', licenseStatus: 'verified' },
    origin: { account: 'acme', episodeIds: [] },
  };
}

// A preflight, then the registration it allows. A registration of another driver in between
// changes the catalog, and the preflight is asked again, as the dialog would.
async function registerOne(driver, root, args) {
  for (let attempt = 1; attempt <= 200; attempt += 1) {
    const seen = await driver.call('preflight_registration', { root, input: args });
    assert.equal(seen.ok, true, JSON.stringify(seen));
    const answer = await driver.call('register_asset', {
      root,
      input: args,
      expectedChecksum: seen.value.checksum.value,
      expectedCatalogVersion: seen.value.catalogVersion,
      mergeDuplicate: false,
    });
    if (answer.ok) return answer.value;
    assert.equal(answer.error.code, 'registration_catalog_changed', JSON.stringify(answer));
  }
  assert.fail(`${args.filename} never got its turn`);
}

// A directory that every user may write into, like /tmp.
function sharedDirectory(name) {
  const directory = path.join(base, name);
  mkdirSync(directory);
  chmodSync(directory, 0o1777);
  return directory;
}

const lockFileOf = (directory, root) => path.join(directory, `velmora-asset-manager-${sha256(root)}.lock`);

before(() => {
  base = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolmira-lock-')));
  // Other users' drivers and lock holders must reach what lies below.
  chmodSync(base, 0o755);
});

after(() => {
  if (base) rmSync(base, { recursive: true, force: true });
});

describe('the root lock', { skip }, () => {
  test('two drivers of different TMPDIR and XDG_RUNTIME_DIR register into one root one at a time', async () => {
    const root = library('two-drivers');
    const perDriver = 8;
    const drivers = ['a', 'b'].map((name) => {
      const temporary = path.join(base, `tmp-${name}`);
      const runtime = path.join(base, `run-${name}`);
      mkdirSync(temporary);
      mkdirSync(runtime, { mode: 0o700 });
      return { name, driver: startDispatch({ TMPDIR: temporary, XDG_RUNTIME_DIR: runtime }) };
    });
    const expected = new Map();
    try {
      await Promise.all(drivers.map(async ({ name, driver }, index) => {
        for (let i = 0; i < perDriver; i += 1) {
          const filename = `${name}-${i}.png`;
          const bytes = png(2 + index * perDriver + i);
          const source = path.join(base, `source-${filename}`);
          writeFileSync(source, bytes);
          expected.set(filename, bytes);
          const result = await registerOne(driver, root, input(source, filename));
          assert.equal(result.deduplicated, false);
        }
      }));
      const health = await drivers[0].driver.call('validate_library', { root });
      assert.equal(health.ok, true, JSON.stringify(health));
      assert.deepEqual(health.value.errors, []);
      assert.equal(health.value.ok, true);
      assert.equal(health.value.assetCount, 1 + 2 * perDriver);
    } finally {
      await Promise.all(drivers.map(({ driver }) => driver.close()));
    }
    for (const [filename, bytes] of expected) {
      assert.deepEqual(readFileSync(path.join(root, 'public/images', filename)), bytes, filename);
    }
    const catalog = JSON.parse(readFileSync(path.join(root, 'public/catalog.json'), 'utf8'));
    assert.equal(catalog.length, 1 + 2 * perDriver);
    // No journal, no working directory, no temporary file.
    assert.deepEqual(readdirSync(root).sort(), ['accounts', 'public']);
  });

  // Another program of the repository reads the library under the lock file alone, shared. Our
  // validation waits for it; a preflight of ours, shared too, runs beside that reader at once, as
  // it would without the waiting validation; the validation answers once the reader lets go.
  test('a validation waiting for the lock file keeps no preflight of ours waiting', async (t) => {
    const root = library('waiting-validation');
    const locks = sharedDirectory('waiting-validation-locks');
    const lockFile = lockFileOf(locks, root);
    writeFileSync(lockFile, '');
    const reader = spawn('flock', ['--shared', lockFile, 'sh', '-c', 'echo locked; exec sleep 600'], {
      detached: true, stdio: ['ignore', 'pipe', 'inherit'],
    });
    let readerGone = false;
    const releaseReader = async () => {
      if (readerGone) return;
      readerGone = true;
      const gone = exited(reader);
      process.kill(-reader.pid, 'SIGKILL');
      await gone;
    };
    t.after(releaseReader);
    await new Promise((resolve, reject) => {
      reader.stdout.once('data', resolve);
      reader.once('exit', () => reject(new Error('the reader could not take its lock')));
    });
    const validating = startDispatch({ TMPDIR: locks });
    const previewing = startDispatch({ TMPDIR: locks });
    try {
      let validated = false;
      const validation = validating.call('validate_library', { root }, 60_000).then((answer) => {
        validated = true;
        return answer;
      });
      // The validation has reached the lock file's wait and stays there.
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(validated, false, 'the validation did not wait for the reader');
      const started = Date.now();
      const seen = await previewing.call('preflight_registration', {
        root, input: input(path.join(root, 'public/images/logo.png'), 'x.png'),
      }, 20_000);
      assert.equal(seen.ok, true, JSON.stringify(seen));
      assert.equal(validated, false, 'the validation answered while the reader held the lock');
      const preflightMs = Date.now() - started;
      await releaseReader();
      const health = await validation;
      assert.equal(health.ok, true, JSON.stringify(health));
      assert.equal(health.value.ok, true, JSON.stringify(health));
      t.diagnostic(`preflight answered in ${preflightMs} ms beside the waiting validation`);
    } finally {
      await Promise.all([validating.close(), previewing.close()]);
    }
  });

  // In a shared temporary directory another user can take the lock file's name first: with a file
  // of theirs there, any mode, even one whose flock they hold, every command answers as usual,
  // under the root directory's lock alone. Both ways round: root's driver and a stranger's file,
  // and another user's driver with a file of root's.
  describe('a file of another user at the lock file\'s name', { skip: needsRoot }, () => {
    const cases = [];
    for (const driverUser of ['root', 'nobody']) {
      for (const mode of [0o600, 0o644, 0o666]) {
        cases.push({ driverUser, mode, held: false });
      }
      cases.push({ driverUser, mode: 0o666, held: true });
    }
    for (const { driverUser, mode, held } of cases) {
      const stranger = driverUser === 'root' ? 'nobody' : 'root';
      const label = `${driverUser}'s driver, a ${mode.toString(8)} file of ${stranger}'s${held ? ' whose flock they hold' : ''}`;
      test(label, async (t) => {
        const name = `foreign-${driverUser}-${mode.toString(8)}${held ? '-held' : ''}`;
        const root = library(name, driverUser === 'nobody' ? nobody : undefined);
        const locks = sharedDirectory(`${name}-locks`);
        const lockFile = lockFileOf(locks, root);
        const strangerCommand = stranger === 'nobody' ? asNobody : [];
        const made = spawnSync(strangerCommand[0] ?? 'sh', [
          ...strangerCommand.slice(1), ...(strangerCommand.length ? ['sh'] : []),
          '-c', 'umask 0; : > "$1" && chmod "$2" "$1"', 'sh', lockFile, mode.toString(8),
        ], { encoding: 'utf8' });
        assert.equal(made.status, 0, made.stderr);
        const before = lstatSync(lockFile);
        assert.equal(before.uid, stranger === 'nobody' ? nobody : 0);

        if (held) {
          const holder = spawn(strangerCommand[0] ?? 'flock', [
            ...strangerCommand.slice(1), ...(strangerCommand.length ? ['flock'] : []),
            '--exclusive', lockFile, 'sh', '-c', 'echo locked; exec sleep 600',
          ], { detached: true, stdio: ['ignore', 'pipe', 'inherit'] });
          t.after(async () => {
            const gone = exited(holder);
            process.kill(-holder.pid, 'SIGKILL');
            await gone;
          });
          await new Promise((resolve, reject) => {
            holder.stdout.once('data', resolve);
            holder.once('exit', () => reject(new Error('the stranger could not take their lock')));
          });
        }

        const source = path.join(base, `${name}-source.png`);
        writeFileSync(source, png(40));
        chmodSync(source, 0o644);
        const driver = startDispatch({ TMPDIR: locks }, { wrapper: driverUser === 'nobody' ? asNobody : [] });
        try {
          const health = await driver.call('validate_library', { root });
          assert.equal(health.ok, true, JSON.stringify(health));
          assert.equal(health.value.ok, true, JSON.stringify(health));
          const result = await registerOne(driver, root, input(source, 'new.png'));
          assert.equal(result.assetCount, 2);
          const loaded = await driver.call('load_library', { root });
          assert.equal(loaded.ok, true, JSON.stringify(loaded));
          assert.equal(loaded.value.health.ok, true);
        } finally {
          await driver.close();
        }
        const after = lstatSync(lockFile);
        assert.equal(after.uid, before.uid);
        assert.equal(after.mode, before.mode);
        assert.equal(after.ino, before.ino);
        assert.deepEqual(readdirSync(locks), [path.basename(lockFile)]);
      });
    }
  });
});

describe('what a killed preparation left', { skip }, () => {
  // With the lock file and the root both held exclusively, every working directory of the
  // program's name that no journal names is abandoned, whatever process id it carries (a process
  // of another PID namespace gives an id that is someone else's here); when the lock file's name
  // is another user's, only the root's lock is held and a running process's leftovers stay. Only
  // what a registration stages there is removed: a working directory holding anything else stays.
  const cases = [
    { label: 'both locks held exclusively', foreignLockFile: false },
    { label: 'the root directory\'s lock alone', foreignLockFile: true },
  ];
  for (const { label, foreignLockFile } of cases) {
    test(`goes with the next exclusive operation: ${label}`, { skip: foreignLockFile && !asRoot ? 'needs root to give a file to another user' : false }, async () => {
      const name = foreignLockFile ? 'leftovers-foreign' : 'leftovers';
      const root = library(name);
      // An id no process has (the kernel gives out ids below pid_max): a finished child's id may come round again.
      const gone = Number(readFileSync('/proc/sys/kernel/pid_max', 'utf8'));
      const sleeper = spawn('sleep', ['600'], { stdio: 'ignore' });
      const stage = (entry) => write(path.join(root, entry, 'media.new'), 'a full copy of the staged media');
      const removed = [`${workingPrefix}${gone}-0`, `.${journalName}.registration-${gone}-1.tmp`];
      const running = `${workingPrefix}${sleeper.pid}-0`; // a running process's
      const inNamespace = `${workingPrefix}1-0`; // pid 1 of a PID namespace, running here too
      const kept = [
        `${workingPrefix}${gone}-0-copy`, // not the program's name form
        `${workingPrefix.slice(1)}${gone}-0`,
        `${workingPrefix}${gone}-2`, // holds more than a registration stages
      ];
      stage(removed[0]);
      write(path.join(root, removed[1]), '{"version": 1,');
      for (const entry of [running, inNamespace, ...kept]) stage(entry);
      write(path.join(root, `${workingPrefix}${gone}-2`, 'inner/deeper'), 'nested');
      (foreignLockFile ? kept : removed).push(running, inNamespace);
      const locks = sharedDirectory(`${name}-locks`);
      if (foreignLockFile) {
        writeFileSync(lockFileOf(locks, root), '');
        chownSync(lockFileOf(locks, root), nobody, nobody);
      }
      const driver = startDispatch({ TMPDIR: locks });
      try {
        // The shared lock of the preflight sweeps nothing; validation's exclusive one does.
        const seen = await driver.call('preflight_registration', { root, input: input(path.join(root, 'public/images/logo.png'), 'x.png') });
        assert.equal(seen.ok, true, JSON.stringify(seen));
        assert.ok(existsSync(path.join(root, removed[0])));
        const health = await driver.call('validate_library', { root });
        assert.equal(health.ok, true, JSON.stringify(health));
        assert.equal(health.value.ok, true, JSON.stringify(health));
      } finally {
        await driver.close();
        const stopped = exited(sleeper);
        sleeper.kill('SIGKILL');
        await stopped;
      }
      assert.deepEqual(readdirSync(root).sort(), ['accounts', 'public', ...kept].sort());
      for (const entry of kept) assert.ok(existsSync(path.join(root, entry, 'media.new')), entry);
      assert.ok(existsSync(path.join(root, `${workingPrefix}${gone}-2`, 'inner/deeper')));
    });
  }
});
