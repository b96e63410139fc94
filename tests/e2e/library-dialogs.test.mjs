// The library workspace's drawers in the real window, on a fixture library: the registration
// dialog (the file dialog stand-in and a real drop through the window's native drop path, the
// review of a new file, a duplicate merged after consent, a blocked conflict, unsaved input given up
// on close or for another account) and the inspector with its metadata editor (copying a field,
// editing the label and the scopes through each confirmation, and a change made on disk meanwhile
// met as a version conflict). After each change the files under the root are checked against what
// the native commands promise: the media, the sidecar and the catalog, byte for byte. A second
// program, given a default root of its own, shows the start-up flow taking it when no root is
// stored. Run it inside scripts/with-test-session.sh.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { countOf, invoke, pushAnswers, reloadPage, screenshot, takeLog } from "./harness.mjs";
import { chooseOption, copyFixture, libraryRootStorageKey, prepareLibraryRoot, setFieldValue, setViewportWidth, startLibraryApp } from "./library-support.mjs";
import { button, hasButton, needsTestSession, waitForText } from "./studio-support.mjs";

const ACCOUNT_KEY = "velmora:asset-manager:account";

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// ---- The library's files as the native commands write them ----------------------------------

const declaredMembers = ["schemaVersion", "id", "label", "description", "type", "path", "accountScopes", "tags",
  "recommendedUses", "avoidUses", "aliases", "technical", "provenance", "origin", "checksum", "collection"];
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

// A generic JSON value with every object's keys in byte order.
function sortedValue(value) {
  if (Array.isArray(value)) return value.map(sortedValue);
  if (value === null || typeof value !== "object") return value;
  return Object.fromEntries(Object.keys(value).sort(byteOrder).map((key) => [key, sortedValue(value[key])]));
}

// Declared members first in their order, then the further keys in byte order.
function withOrder(value, declared) {
  const out = {};
  for (const key of declared) if (key in value) out[key] = value[key];
  for (const key of Object.keys(value).filter((k) => !declared.includes(k)).sort(byteOrder)) out[key] = sortedValue(value[key]);
  return out;
}

function orderedRecord(record) {
  const out = withOrder(record, declaredMembers);
  out.technical = sortedValue(record.technical);
  out.provenance = withOrder(record.provenance, ["sourceType", "source", "licenseStatus", "creator", "license", "landingUrl"]);
  out.origin = withOrder(record.origin, ["account", "episodeIds"]);
  out.checksum = withOrder(record.checksum, ["algorithm", "value"]);
  if (record.collection !== undefined) out.collection = withOrder(record.collection, ["pattern", "frameCount", "duplicateContentAllowed"]);
  return out;
}

// The pretty layout of both files: two-space indentation, one final line feed. (The fixture holds
// no double with an integral value, which the program would write with ".0".)
const prettyBytes = (value) => `${JSON.stringify(value, null, 2)}\n`;

function sidecarFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sidecarFiles(full);
    return entry.name.endsWith(".asset.json") ? [full] : [];
  });
}

const readJson = (file) => JSON.parse(readFileSync(file, "utf8"));

function sidecarOf(root, record) {
  const target = path.join(root, "public", record.path);
  return record.collection === undefined ? `${target}.asset.json` : path.join(target, "collection.asset.json");
}

// The library on disk is what a registration or an update leaves: each sidecar written in the
// program's layout, and the catalog rebuilt from all of them, ordered by id then path.
function assertLibraryFiles(root) {
  const sidecars = sidecarFiles(path.join(root, "public")).map((file) => ({ file, record: readJson(file) }));
  const records = sidecars.map(({ record }) => record);
  records.sort((a, b) => byteOrder(a.id, b.id) || byteOrder(a.path, b.path));
  const catalog = readFileSync(path.join(root, "public", "catalog.json"), "utf8");
  assert.equal(catalog, prettyBytes(records.map(orderedRecord)), "the catalog is the sidecars' records in the program's layout");
  return Object.fromEntries(sidecars.map(({ file, record }) => [record.id, { file, record, bytes: readFileSync(file, "utf8") }]));
}

// A sidecar the program rewrote: its bytes in the program's layout.
function assertSidecarLayout(file) {
  const bytes = readFileSync(file, "utf8");
  assert.equal(bytes, prettyBytes(orderedRecord(JSON.parse(bytes))), `${file} is in the program's layout`);
  return JSON.parse(bytes);
}

// ---- Media made for the test, outside the library -------------------------------------------

function makeMedia() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tolmira-e2e-sources-"));
  const make = (name, args) => {
    execFileSync("ffmpeg", ["-v", "error", "-y", ...args, path.join(dir, name)], { stdio: ["ignore", "ignore", "pipe"] });
    return path.join(dir, name);
  };
  return {
    dir,
    make,
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

describe("library drawers", needsTestSession, () => {
  let library;
  let sources;
  let app;
  let driver;

  const storage = (key) => driver.executeScript("return localStorage.getItem(arguments[0]);", key);
  const bodyText = () => driver.executeScript("return document.body.innerText;");
  // What the focused element says: its name or its text ("" for a field).
  const focusedName = () =>
    driver.executeScript("const e = document.activeElement; return e.getAttribute('aria-label') ?? (e.matches('input, textarea') ? '' : e.textContent.trim());");
  // The page at each width the window takes, in screenshots `name`-<width>; back at 1280 px after.
  const shotsAtEveryWidth = async (name) => {
    for (const width of [760, 1000, 1280, 1920]) {
      await setViewportWidth(driver, width);
      await screenshot(driver, `${name}-${width}`);
    }
    await setViewportWidth(driver, 1280);
  };
  // The question a close asked before typed input is thrown away: the answer that keeps it holds
  // the focus, with its ring; Escape on the question keeps editing.
  const keptOnEscape = async ({ text, keep, shots }) => {
    await waitForText(driver, text);
    assert.equal(await focusedName(), keep);
    assert.equal(await driver.executeScript("return document.activeElement.matches(':focus-visible');"), true, "the focus shows where it went");
    await shotsAtEveryWidth(shots);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => !(await bodyText()).includes(text), 5000, "Escape on the question did not keep editing");
  };
  const catalogBytes = () => readFileSync(path.join(library.root, "public", "catalog.json"));

  async function reloadOn(account) {
    await reloadPage(
      driver,
      `const [rootKey, root, accountKey, account] = arguments;
       localStorage.clear();
       localStorage.setItem(rootKey, root);
       localStorage.setItem(accountKey, account);
       history.replaceState(null, "", location.pathname);`,
      libraryRootStorageKey,
      library.root,
      ACCOUNT_KEY,
      account,
    );
    await driver.wait(() => driver.executeScript("return !!document.querySelector('.app-shell');"), 15000, "the library frame did not open");
  }

  const openView = async (label) => {
    await driver.findElement(By.xpath(`//button[contains(@class,'nav-item')][contains(.,'${label}')]`)).click();
    await driver.wait(() => driver.executeScript("return !!document.querySelector('.asset-grid, .empty-state, .workspace');"), 15000);
  };

  // The brand view of norbia, freshly loaded, with the given assets' cards shown.
  async function openBrandView(account = "norbia") {
    await reloadOn(account);
    await openView("ブランド素材");
    await waitForText(driver, `BRAND ASSETS / ${account}`);
  }

  // The account selector as a pick does (see chooseOption); while a drawer is open the header is
  // inert to the pointer, so the pick is made the way the page's own change handler receives it.
  const pickAccount = (slug) => chooseOption(driver, driver.findElement(By.css('select[aria-label="運用アカウント"]')), slug);

  const dialog = () => driver.findElement(By.css("section.asset-registration"));
  const dialogOpen = async () => (await countOf(driver, "section.asset-registration")) > 0;
  const registrationField = (label) =>
    dialog().findElement(
      By.xpath(`.//label[contains(@class,'registration-field')][span[normalize-space(.)=${JSON.stringify(label)}]]/*[self::input or self::textarea or self::select]`),
    );
  const fill = async (fields) => {
    for (const [label, value] of Object.entries(fields)) await setFieldValue(driver, await registrationField(label), value);
  };
  const errorBlock = async () => {
    const blocks = await driver.findElements(By.css(".registration-error"));
    return blocks.length === 0 ? undefined : blocks[0].getText();
  };

  async function openRegistration() {
    await driver.findElement(By.xpath("//button[contains(.,'新規素材を登録')]")).click();
    await driver.wait(dialogOpen, 5000, "the registration dialog did not open");
    // The drawer slides in; wait until it stands still for the pictures.
    await driver.sleep(400);
  }

  async function dropPaths(paths) {
    const result = await invoke(driver, "plugin:automation|drop_uris", { uris: paths.map((file) => pathToFileURL(file).href) });
    assert.equal(result.ok, true, JSON.stringify(result));
  }

  const describeAsset = { "日本語ラベル": "商店街の朝", "日本語の説明": "開店前の商店街を撮影した背景です。", "出所名": "撮影チーム" };

  // The dialog's answer to a register press: its success text, or the error it shows instead.
  async function expectRegistered(successText) {
    await driver.wait(async () => (await bodyText()).includes(successText) || (await errorBlock()) !== undefined, 60000, "the registration did not answer");
    assert.equal(await errorBlock(), undefined);
    await waitForText(driver, successText);
  }

  // The brand view's registration dialog with one file dropped on it and the form filled in.
  async function registerDropped(file, fields) {
    await openBrandView();
    await openRegistration();
    await dropPaths([file]);
    await waitForText(driver, file);
    await fill(fields);
  }

  async function preflight() {
    await button(driver, "登録内容を事前確認").click();
    await driver.wait(async () => (await hasButton(driver, "入力へ戻る")) || (await errorBlock()) !== undefined, 30000, "the preflight did not answer");
  }

  before(async () => {
    library = prepareLibraryRoot();
    sources = makeMedia();
    app = await startLibraryApp();
    driver = app.driver;
  });
  after(async () => {
    await app?.stop();
    library?.remove();
    sources?.remove();
  });

  describe("registration dialog", () => {
    test("a new image chosen in the file dialog is reviewed, then registered as the files promise", async () => {
      const source = sources.make("shotengai-asa.png", ["-f", "lavfi", "-i", "mandelbrot=s=240x160", "-frames:v", "1"]);
      await openBrandView();
      await openRegistration();

      // The drawer is modal: the frame behind it is inert and hidden from assistive technology, and
      // the close button holds the focus.
      const siblings = await driver.executeScript(
        "return [...document.querySelector('.registration-layer').parentElement.children].filter((e) => !e.classList.contains('registration-layer')).map((e) => [e.hasAttribute('inert'), e.getAttribute('aria-hidden')]);",
      );
      assert.ok(siblings.length > 0 && siblings.every(([inert, hidden]) => inert && hidden === "true"), JSON.stringify(siblings));
      const focused = () => driver.executeScript("return document.activeElement.getAttribute('aria-label') ?? document.activeElement.textContent;");
      assert.equal(await focused(), "登録画面を閉じる");
      // Tab stays inside: back from the first control to the footer's button, and on again.
      await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
      assert.equal(await focused(), "登録内容を事前確認");
      await driver.actions().sendKeys(Key.TAB).perform();
      assert.equal(await focused(), "登録画面を閉じる");
      await screenshot(driver, "registration-empty");

      await takeLog(driver);
      await pushAnswers(driver, [source]);
      await driver.findElement(By.css('button[aria-label="素材ファイルを選択"]')).click();
      await waitForText(driver, source);
      const [opened] = (await takeLog(driver)).filter((entry) => entry.command === "open");
      const options = opened.args.options ?? opened.args;
      assert.equal(options.title, "登録する素材ファイルを選択");
      assert.equal(options.multiple, false);
      assert.equal(options.directory, false);
      assert.deepEqual(options.filters, [
        { name: "対応素材", extensions: ["png", "jpg", "jpeg", "mp3", "wav", "mp4", "webm", "ttf", "otf", "woff", "woff2", "json"] },
      ]);
      assert.equal(await registrationField("安全なファイル名").getAttribute("value"), "shotengai-asa.png");
      assert.equal(await registrationField("素材タイプ").getAttribute("value"), "image");

      // The pre-checks come first and send nothing.
      await preflight();
      assert.equal(await errorBlock(), "登録を続けられません日本語ラベルと説明を入力してください。");
      await fill({ ...describeAsset, "タグ": "商店街, 朝\n朝", "作者": "  山田  " });
      const before = catalogBytes();
      await preflight();
      await waitForText(driver, "新規素材として登録できます");
      assert.match(await bodyText(), /生成予定パス\s*\/images\/shotengai-asa\.png/);
      assert.match(await bodyText(), new RegExp(`SHA-256\\s*${sha256(readFileSync(source))}`));
      assert.match(await bodyText(), /タグ\s*商店街 \/ 朝/);
      await screenshot(driver, "registration-review-new");
      assert.deepEqual(catalogBytes(), before, "the preflight changes nothing on disk");

      await button(driver, "この内容で登録").click();
      await expectRegistered("/images/shotengai-asa.png を共有ライブラリへ追加しました。");
      await waitForText(driver, "素材を登録しました");
      await screenshot(driver, "registration-success");

      // The media copied as it was, its sidecar beside it, the catalog rebuilt with it.
      const media = path.join(library.root, "public", "images", "shotengai-asa.png");
      assert.deepEqual(readFileSync(media), readFileSync(source));
      const files = assertLibraryFiles(library.root);
      const written = files["image-shotengai-asa"];
      assert.ok(written, `no sidecar for the new image: ${Object.keys(files)}`);
      assert.equal(written.file, `${media}.asset.json`);
      assertSidecarLayout(written.file);
      const record = written.record;
      assert.equal(record.label, "商店街の朝");
      assert.equal(record.type, "image");
      assert.deepEqual(record.accountScopes, ["norbia"]);
      assert.deepEqual(record.tags, ["商店街", "朝"]);
      assert.deepEqual(record.provenance, { sourceType: "generated", source: "撮影チーム", licenseStatus: "review_required", creator: "山田" });
      assert.deepEqual(record.origin, { account: "norbia", episodeIds: [] });
      assert.deepEqual(record.checksum, { algorithm: "sha256", value: sha256(readFileSync(source)) });
      assert.equal(record.technical.width, 240);
      assert.equal(record.technical.height, 160);
      const health = await invoke(driver, "validate_library", { root: library.root });
      assert.equal(health.ok && health.value.ok, true, JSON.stringify(health));

      // Closing returns to the brand list, which now shows the new asset.
      await button(driver, "閉じる").click();
      await driver.wait(async () => !(await dialogOpen()), 5000);
      await waitForText(driver, "商店街の朝");
      const restored = await driver.executeScript("return document.querySelectorAll('[inert]').length;");
      assert.equal(restored, 0, "the frame is no longer inert");
    });

    test("files dropped on the window: one at a time, the type the account allows, then registered", async () => {
      const image = sources.make("noren-drop.png", ["-f", "lavfi", "-i", "mandelbrot=s=200x120:start_scale=2", "-frames:v", "1"]);
      const sound = sources.make("bell.mp3", ["-f", "lavfi", "-i", "sine=f=880:d=0.4", "-c:a", "libmp3lame", "-b:a", "32k"]);
      await openBrandView();
      await openRegistration();

      await dropPaths([image, sound]);
      await waitForText(driver, "素材は1ファイルずつ登録してください。");
      assert.match(await bodyText(), /ファイルを選択、またはここへドロップ/, "two files change nothing");

      // norbia registers images, videos, souls and elements: an mp3 keeps the type and says why.
      await dropPaths([sound]);
      await waitForText(driver, "このアカウントでは音声素材を登録できません。対応するアカウントへ切り替えるか、別のファイルを選択してください。");
      assert.equal(await registrationField("素材タイプ").getAttribute("value"), "image");
      await screenshot(driver, "registration-drop-refused");

      await dropPaths([image]);
      await waitForText(driver, image);
      assert.equal(await errorBlock(), undefined);
      assert.equal(await registrationField("安全なファイル名").getAttribute("value"), "noren-drop.png");
      await fill({ ...describeAsset, "日本語ラベル": "のれん（ドロップ）" });
      // A common asset this time.
      await driver.findElement(By.css('input[aria-label="全アカウントの共通素材"]')).click();
      await preflight();
      await waitForText(driver, "新規素材として登録できます");
      assert.match(await bodyText(), /利用範囲\s*全アカウント共通/);

      // A drop outside the form step is not taken.
      await dropPaths([sound]);
      await driver.sleep(300);
      assert.equal(await errorBlock(), undefined);

      await button(driver, "この内容で登録").click();
      await expectRegistered("素材を登録しました");
      const media = path.join(library.root, "public", "images", "noren-drop.png");
      assert.deepEqual(readFileSync(media), readFileSync(image));
      const files = assertLibraryFiles(library.root);
      const written = Object.values(files).find(({ record }) => record.path === "/images/noren-drop.png");
      assert.ok(written);
      assert.deepEqual(written.record.accountScopes, ["all"]);
      assert.equal(written.record.label, "のれん（ドロップ）");
      assert.equal(existsSync(path.join(library.root, "public", "audio", "bell.mp3")), false);
      await button(driver, "閉じる").click();
    });

    test("identical content is reviewed as a duplicate and merged only after consent", async () => {
      const existing = path.join(library.root, "public", "images", "brand-logo.png");
      const copy = path.join(sources.dir, "norbia-logo-copy.png");
      copyFileSync(existing, copy);
      const logoBefore = readJson(`${existing}.asset.json`);

      await openBrandView();
      await openRegistration();
      await pushAnswers(driver, [copy]);
      await driver.findElement(By.css('button[aria-label="素材ファイルを選択"]')).click();
      await waitForText(driver, copy);
      await fill({ ...describeAsset, "日本語ラベル": "ロゴの複製", "タグ": "ロゴ, 見本", "別名": "のるびあロゴ" });
      await preflight();
      await waitForText(driver, "DUPLICATE FOUND");
      await waitForText(driver, "既存素材「img-brand-logo」へ差分を統合");
      assert.match(await bodyText(), /新しいバイナリは作成しません。/);
      // Only what the existing asset lacks is merged ("見本" it has already), and the path it was
      // offered under becomes one of its aliases.
      const diff = await driver.executeScript(
        "return [...document.querySelectorAll('.registration-diff > div')].map((row) => [row.querySelector('dt').textContent, row.querySelector('dd').textContent]);",
      );
      assert.deepEqual(Object.fromEntries(diff), {
        "利用範囲": "変更なし", "タグ": "ロゴ", "推奨用途": "変更なし", "避ける用途": "変更なし", "別名": "のるびあロゴ / /images/norbia-logo-copy.png",
      });
      const merge = button(driver, "既存素材へ統合");
      assert.equal(await merge.isEnabled(), false, "no merge without consent");
      await screenshot(driver, "registration-duplicate");

      await driver.findElement(By.xpath("//label[contains(@class,'merge-confirmation')]/input")).click();
      assert.equal(await merge.isEnabled(), true);
      await merge.click();
      await expectRegistered("既存素材へ確認済みの差分だけを統合しました。");
      await screenshot(driver, "registration-merged");

      // No new media file; the existing sidecar gained the difference, nothing else of it changed.
      assert.equal(existsSync(path.join(library.root, "public", "images", "norbia-logo-copy.png")), false);
      const files = assertLibraryFiles(library.root);
      assert.equal(Object.values(files).some(({ record }) => record.path === "/images/norbia-logo-copy.png"), false);
      const merged = assertSidecarLayout(files["img-brand-logo"].file);
      assert.deepEqual(merged, { ...logoBefore, tags: [...logoBefore.tags, "ロゴ"], aliases: [...logoBefore.aliases, "のるびあロゴ", "/images/norbia-logo-copy.png"] });
      await button(driver, "閉じる").click();
    });

    test("a catalog changed after the preflight is refused; the fresh check lets the registration go on", async () => {
      const image = sources.make("kanban.png", ["-f", "lavfi", "-i", "mandelbrot=s=180x120:start_scale=4", "-frames:v", "1"]);
      await registerDropped(image, { ...describeAsset, "日本語ラベル": "看板" });
      await preflight();
      await waitForText(driver, "新規素材として登録できます");

      // Another program rewrites the catalog meanwhile: the same records, other bytes, so the
      // library stays healthy and only its version moves on.
      const catalogFile = path.join(library.root, "public", "catalog.json");
      writeFileSync(catalogFile, `${JSON.stringify(readJson(catalogFile))}\n`);
      const changed = readFileSync(catalogFile);
      await button(driver, "この内容で登録").click();
      await waitForText(driver, "素材カタログが事前確認時から更新されました。最新状態を読み込み、もう一度事前確認してください。", 60000);
      assert.deepEqual(readFileSync(catalogFile), changed, "nothing was written");
      assert.equal(existsSync(path.join(library.root, "public", "images", "kanban.png")), false);
      await screenshot(driver, "registration-catalog-changed");

      // The review was checked again against the library as it is now, so the same press succeeds.
      const again = button(driver, "この内容で登録");
      await driver.wait(() => again.isEnabled(), 15000, "the registration was not offered again");
      await again.click();
      await expectRegistered("/images/kanban.png を共有ライブラリへ追加しました。");
      assert.deepEqual(readFileSync(path.join(library.root, "public", "images", "kanban.png")), readFileSync(image));
      assert.equal(assertLibraryFiles(library.root)["image-kanban"].record.label, "看板");
      await button(driver, "閉じる").click();
    });

    test("a file whose name an asset holds already is blocked until the name changes", async () => {
      const other = sources.make("brand-logo.png", ["-f", "lavfi", "-i", "mandelbrot=s=200x120:start_scale=1", "-frames:v", "1"]);
      await registerDropped(other, describeAsset);
      const before = catalogBytes();
      await preflight();
      await waitForText(driver, "IDまたは公開パスが競合しています");
      await waitForText(driver, "既存素材「img-brand-logo」と競合しています。入力へ戻り、安全なファイル名を変更してください。");
      assert.equal(await hasButton(driver, "この内容で登録"), false);
      assert.equal(await hasButton(driver, "既存素材へ統合"), false);
      await screenshot(driver, "registration-conflict");

      // Back to the form, which kept its values; another name is free.
      await button(driver, "入力へ戻る").click();
      assert.equal(await registrationField("日本語ラベル").getAttribute("value"), describeAsset["日本語ラベル"]);
      await fill({ "安全なファイル名": "brand-logo-morning.png" });
      await preflight();
      await waitForText(driver, "新規素材として登録できます");
      assert.match(await bodyText(), /生成予定パス\s*\/images\/brand-logo-morning\.png/);
      assert.deepEqual(catalogBytes(), before);
      // Closed without registering (the typed input given up): nothing was written.
      await driver.findElement(By.css('button[aria-label="登録画面を閉じる"]')).click();
      await button(driver, "破棄して閉じる").click();
      await driver.wait(async () => !(await dialogOpen()), 5000);
      assert.deepEqual(catalogBytes(), before);
      assert.equal(existsSync(path.join(library.root, "public", "images", "brand-logo-morning.png")), false);
    });

    test("identical content offered under a name another asset holds: the conflict is told, then the duplicate", async () => {
      const copy = path.join(sources.dir, "yuyake-ekimae.png");
      copyFileSync(path.join(library.root, "public", "images", "brand-logo.png"), copy);
      await registerDropped(copy, describeAsset);
      const before = catalogBytes();
      await preflight();
      await waitForText(driver, "IDまたは公開パスが競合しています");
      await waitForText(driver, "DUPLICATE FOUND");
      const blocks = await driver.executeScript(
        "return [...document.querySelectorAll('.registration-review > div')].map((block) => [block.className, block.textContent]);",
      );
      assert.deepEqual(blocks.map(([className]) => className), ["registration-conflict", "registration-duplicate"]);
      assert.match(blocks[0][1], /既存素材「img-yuyake」と競合しています。/);
      assert.match(blocks[1][1], /^DUPLICATE FOUND既存素材「img-brand-logo」/);
      assert.equal(await hasButton(driver, "この内容で登録"), false);
      assert.equal(await hasButton(driver, "既存素材へ統合"), false);
      await driver.executeScript("document.querySelector('.registration-duplicate').scrollIntoView({ block: 'end' });");
      await screenshot(driver, "registration-duplicate-conflict");

      await driver.findElement(By.css('button[aria-label="登録画面を閉じる"]')).click();
      await button(driver, "破棄して閉じる").click();
      await driver.wait(async () => !(await dialogOpen()), 5000);
      assert.deepEqual(catalogBytes(), before, "nothing was written");
    });

    test("a refusal for a broken library shows its health in the header, and a registration once repaired shows it healthy with the new count", async () => {
      const photo = sources.make("ekimae-yoru.png", ["-f", "lavfi", "-i", "mandelbrot=s=220x140:start_scale=3", "-frames:v", "1"]);
      // The header's health as its words read, without spaces ("ライブラリ正常23ASSETS").
      const summary = async () => {
        const found = await driver.findElements(By.css(".library-health summary"));
        return found.length === 0 ? "" : (await found[0].getAttribute("textContent")).replace(/\s+/g, "");
      };
      await openBrandView();
      await driver.findElement(By.css(".header-validate")).click();
      await driver.wait(async () => (await summary()).startsWith("ライブラリ正常"), 30000, "the header never validated");
      const count = Number((await summary()).match(/(\d+)ASSETS$/)[1]);

      const offerPhoto = async () => {
        await openRegistration();
        await dropPaths([photo]);
        await waitForText(driver, photo);
        await fill({ ...describeAsset, "日本語ラベル": "駅前の夜" });
        await preflight();
      };

      // A sidecar cut short behind the program's back: the preflight refuses, and the header shows
      // the library's problems without being asked.
      const sidecar = path.join(library.root, "public", "images", "yuyake-ekimae.png.asset.json");
      const whole = readFileSync(sidecar);
      writeFileSync(sidecar, whole.subarray(0, Math.floor(whole.length / 2)));
      try {
        await offerPhoto();
        assert.match((await errorBlock()) ?? "", /素材ライブラリに検証エラーがあるため、登録を開始できません。/);
        await driver.wait(async () => /^\d+件の要確認\d+ASSETS$/.test(await summary()), 30000, "the header never showed the broken library");
        await driver.findElement(By.css('button[aria-label="登録画面を閉じる"]')).click();
        await button(driver, "破棄して閉じる").click();
        await driver.wait(async () => !(await dialogOpen()), 5000);
        await shotsAtEveryWidth("registration-refused-header");
      } finally {
        writeFileSync(sidecar, whole);
      }

      // Repaired: the registration validates the whole library, and the header says it is healthy
      // with the answer's count.
      await offerPhoto();
      await waitForText(driver, "新規素材として登録できます");
      await button(driver, "この内容で登録").click();
      await expectRegistered("/images/ekimae-yoru.png を共有ライブラリへ追加しました。");
      await driver.wait(async () => (await summary()) === `ライブラリ正常${count + 1}ASSETS`, 10000, "the header does not show the healthy library with the new count");
      await button(driver, "閉じる").click();
      await driver.wait(async () => !(await dialogOpen()), 5000);
      assert.equal(await summary(), `ライブラリ正常${count + 1}ASSETS`);
      await shotsAtEveryWidth("registration-header-healthy");
    });

    test("unsaved input: another account waits for an answer, a close gives the input up", async () => {
      await openBrandView();
      await openRegistration();
      await fill({ "日本語ラベル": "途中の入力" });
      const before = catalogBytes();

      await pickAccount("kurobe");
      await waitForText(driver, "入力中の内容を破棄しますか？");
      await waitForText(driver, "黒部スタジオへ切り替えると、この登録内容は失われます。");
      assert.equal(await storage(ACCOUNT_KEY), "norbia", "the switch waits");
      await screenshot(driver, "registration-switch-warning");

      await button(driver, "入力を続ける").click();
      await driver.wait(async () => !(await bodyText()).includes("入力中の内容を破棄しますか？"), 5000);
      assert.equal(await storage(ACCOUNT_KEY), "norbia");
      assert.equal(await registrationField("日本語ラベル").getAttribute("value"), "途中の入力");

      await pickAccount("kurobe");
      await waitForText(driver, "入力中の内容を破棄しますか？");
      await button(driver, "破棄して切り替える").click();
      await driver.wait(async () => (await storage(ACCOUNT_KEY)) === "kurobe", 5000, "the account did not switch");
      await driver.wait(async () => !(await dialogOpen()), 5000, "the dialog stayed open");
      await waitForText(driver, "BRAND ASSETS / kurobe");

      // Escape with typed input asks first, the answer that keeps it holding the focus; Escape on
      // the question keeps the input, in the field it was typed in.
      await openRegistration();
      await fill({ "日本語ラベル": "また途中" });
      await (await registrationField("日本語ラベル")).sendKeys(Key.ESCAPE);
      await keptOnEscape({ text: "閉じると、この登録内容は失われます。", keep: "入力を続ける", shots: "registration-close-question" });
      assert.equal(await dialogOpen(), true);
      assert.equal(await registrationField("日本語ラベル").getAttribute("value"), "また途中");
      assert.equal(await focusedName(), "", "the focus is back in the label field");

      // The close button asks too; giving the input up closes the dialog and its dirty mark, so a
      // switch is immediate.
      await driver.findElement(By.css('button[aria-label="登録画面を閉じる"]')).click();
      await waitForText(driver, "閉じると、この登録内容は失われます。");
      await button(driver, "破棄して閉じる").click();
      await driver.wait(async () => !(await dialogOpen()), 5000, "giving the input up did not close the dialog");
      await pickAccount("norbia");
      await driver.wait(async () => (await storage(ACCOUNT_KEY)) === "norbia", 5000, "the switch was held back");

      // Without typed input Escape closes at once.
      await openRegistration();
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await driver.wait(async () => !(await dialogOpen()), 5000, "Escape did not close an empty dialog");
      assert.deepEqual(catalogBytes(), before, "nothing was registered");
    });
  });

  describe("inspector and metadata editor", () => {
    const drawer = () => driver.findElement(By.css(".asset-detail"));
    const drawerOpen = async () => (await countOf(driver, ".asset-detail")) > 0;
    const editorField = (label) =>
      drawer().findElement(
        By.xpath(`.//label[contains(@class,'registration-field')][span[normalize-space(.)=${JSON.stringify(label)}]]/*[self::input or self::textarea or self::select]`),
      );
    const scopeBox = (name) => drawer().findElement(By.css(`input[aria-label="${name}を利用範囲に含める"]`));
    const confirmationTitles = () =>
      driver.executeScript("return [...document.querySelectorAll('.editor-confirmation strong')].map((e) => e.textContent);");
    const tickConfirmations = () =>
      driver.executeScript("document.querySelectorAll('.editor-confirmation input[type=checkbox]').forEach((box) => box.click());");

    async function openInspector(label) {
      await openView("素材ライブラリ");
      await setFieldValue(driver, driver.findElement(By.css(".material-search input[type=search]")), label);
      await button(driver, "検索").click();
      await driver.wait(
        async () => (await driver.findElements(By.css(`button[aria-label="\u2068${label}\u2069の詳細を開く"]`))).length > 0,
        15000,
        `no card for ${label}`,
      );
      await driver.findElement(By.css(`button[aria-label="\u2068${label}\u2069の詳細を開く"]`)).click();
      await driver.wait(drawerOpen, 5000, "the inspector did not open");
      await driver.sleep(400);
    }

    async function reviewAndSave(expectedConfirmations) {
      await button(driver, "変更差分を確認").click();
      await waitForText(driver, "変更差分");
      assert.deepEqual(await confirmationTitles(), expectedConfirmations);
      const save = button(driver, "この変更を保存");
      if (expectedConfirmations.length > 0) {
        assert.equal(await save.isEnabled(), false, "saving waits for every confirmation");
        await tickConfirmations();
      }
      assert.equal(await save.isEnabled(), true);
      await save.click();
      await driver.wait(async () => (await bodyText()).includes("メタデータを更新しました") || (await errorBlock()) !== undefined, 60000, "the save did not answer");
      assert.equal(await errorBlock(), undefined);
    }

    test("the inspector shows the asset and copies a field", async () => {
      await reloadOn("norbia");
      await openInspector("夕焼けの駅前");
      const text = await drawer().getText();
      assert.match(text, /ASSET INSPECTOR/);
      assert.match(text, /権利確認済み/);
      assert.match(text, /img-yuyake/);
      assert.match(text, /\/images\/yuyake-ekimae\.png/);
      assert.equal(await driver.executeScript("return document.activeElement.getAttribute('aria-label');"), "詳細を閉じる");
      await screenshot(driver, "inspector-detail");

      const copyId = drawer().findElement(By.css('button[aria-label="IDをコピー"]'));
      await copyId.click();
      await driver.wait(async () => (await copyId.getText()) === "コピー済み", 5000, "the copy did not finish");
      assert.equal(await driver.findElements(By.css(".copy-field__error")).then((e) => e.length), 0);

      // What was copied is what a paste gives: into the editor's alias field, then left unsaved.
      await button(driver, "メタデータを編集").click();
      const aliases = await editorField("別名");
      await aliases.click();
      await aliases.sendKeys(Key.chord(Key.CONTROL, "v"));
      await driver.wait(async () => (await aliases.getAttribute("value")) === "img-yuyake", 5000, "the paste did not give the id");
      await button(driver, "編集をやめる").click();
      await driver.findElement(By.css('button[aria-label="詳細を閉じる"]')).click();
      await driver.wait(async () => !(await drawerOpen()), 5000);
      assert.equal(
        await driver.executeScript("return document.activeElement && document.activeElement.getAttribute('aria-label');"),
        "\u2068夕焼けの駅前\u2069の詳細を開く",
        "the focus returns to the card",
      );
    });

    test("the card the inspector was opened from gets the focus back with a ring drawn around it", async () => {
      await reloadOn("norbia");
      const focused = () =>
        driver.executeScript(`const e = document.activeElement, s = getComputedStyle(e);
          return { name: e.getAttribute("aria-label"), ring: e.matches(":focus-visible"), outline: s.outlineStyle + " " + s.outlineWidth };`);
      const closes = [
        ["escape", () => driver.actions().sendKeys(Key.ESCAPE).perform()],
        ["close-button", () => driver.findElement(By.css('button[aria-label="詳細を閉じる"]')).click()],
      ];
      for (const [how, close] of closes) {
        // Opened with the mouse, as a card is.
        await openInspector("夕焼けの駅前");
        await close();
        await driver.wait(async () => !(await drawerOpen()), 5000, "the inspector did not close");
        assert.deepEqual(await focused(), { name: "\u2068夕焼けの駅前\u2069の詳細を開く", ring: true, outline: "solid 3px" }, how);
        // The ring is drawn: the card looks different once the focus leaves it.
        const card = driver.findElement(By.xpath("//article[.//button[@aria-label='\u2068夕焼けの駅前\u2069の詳細を開く']]"));
        const ringed = await card.takeScreenshot();
        await screenshot(driver, `inspector-focus-back-${how}`);
        await driver.executeScript("document.activeElement.blur();");
        assert.notEqual(await card.takeScreenshot(), ringed, `${how}: no ring is drawn`);
      }
    });

    test("the label and the scopes are edited through each confirmation, and every save is on disk", async () => {
      await reloadOn("norbia");
      await openInspector("夕焼けの駅前");
      const sidecar = path.join(library.root, "public", "images", "yuyake-ekimae.png.asset.json");
      const original = readJson(sidecar);

      // Common to norbia alone: every account is touched, and some lose it.
      await button(driver, "メタデータを編集").click();
      await waitForText(driver, "夕焼けの駅前を編集");
      await setFieldValue(driver, await editorField("日本語ラベル"), "夕焼けの駅前（改）");
      await driver.findElement(By.css('input[aria-label="限定アカウントで利用"]')).click();
      assert.equal(await scopeBox("ノルビア食堂").isSelected(), true);
      assert.equal(await scopeBox("黒部スタジオ").isSelected(), false);
      await button(driver, "変更差分を確認").click();
      await waitForText(driver, "変更差分");
      const diffs = await driver.executeScript("return [...document.querySelectorAll('.editor-diff dt')].map((e) => e.textContent);");
      assert.deepEqual(diffs, ["ラベル", "利用範囲"]);
      await screenshot(driver, "editor-review-global-narrowing");
      await button(driver, "入力へ戻る").click();
      await reviewAndSave(["全アカウントに影響します", "利用できなくなるアカウントがあります"]);
      await waitForText(driver, "隣接JSONとカタログを更新し、ライブラリ全体を再読み込みしました。");
      await screenshot(driver, "editor-saved");
      let files = assertLibraryFiles(library.root);
      let saved = assertSidecarLayout(sidecar);
      assert.deepEqual(saved, { ...original, label: "夕焼けの駅前（改）", accountScopes: ["norbia"] });
      assert.deepEqual(files["img-yuyake"].record, saved);

      // A second edit carries the version the first save returned: one more account widens it.
      await button(driver, "詳細へ戻る").click();
      await button(driver, "メタデータを編集").click();
      await scopeBox("黒部スタジオ").click();
      await reviewAndSave(["公開範囲が広がります"]);
      saved = assertSidecarLayout(sidecar);
      assert.deepEqual(saved.accountScopes, ["norbia", "kurobe"]);

      // Back to common: every account again, and wider.
      await button(driver, "詳細へ戻る").click();
      await button(driver, "メタデータを編集").click();
      await driver.findElement(By.css('input[aria-label="全アカウントで利用"]')).click();
      await reviewAndSave(["全アカウントに影響します", "公開範囲が広がります"]);
      files = assertLibraryFiles(library.root);
      saved = assertSidecarLayout(sidecar);
      assert.deepEqual(saved, { ...original, label: "夕焼けの駅前（改）" });
      const health = await invoke(driver, "validate_library", { root: library.root });
      assert.equal(health.ok && health.value.ok, true, JSON.stringify(health));
      await button(driver, "詳細へ戻る").click();
      assert.match(await drawer().getText(), /夕焼けの駅前（改）/);
    });

    test("unsaved edits: another account waits for an answer, and discarding writes nothing", async () => {
      await reloadOn("norbia");
      await openInspector("入店チャイム");
      const sidecar = path.join(library.root, "public", "audio", "chime.wav.asset.json");
      const before = readFileSync(sidecar);
      await button(driver, "メタデータを編集").click();
      await setFieldValue(driver, await editorField("日本語ラベル"), "入店チャイム（編集中）");

      await pickAccount("kurobe");
      await waitForText(driver, "編集中の内容を破棄しますか？");
      await waitForText(driver, "黒部スタジオへ切り替えると、この編集内容は失われます。");
      await screenshot(driver, "editor-switch-warning");
      await button(driver, "編集を続ける").click();
      await driver.wait(async () => !(await bodyText()).includes("編集中の内容を破棄しますか？"), 5000);
      assert.equal(await storage(ACCOUNT_KEY), "norbia");
      assert.equal(await (await editorField("日本語ラベル")).getAttribute("value"), "入店チャイム（編集中）");

      // Escape asks before the edit is thrown away; Escape on the question keeps it, and so does
      // the keep answer after the scrim asked.
      await (await editorField("日本語ラベル")).sendKeys(Key.ESCAPE);
      await keptOnEscape({ text: "閉じると、この編集内容は失われます。", keep: "編集を続ける", shots: "editor-close-question" });
      assert.equal(await (await editorField("日本語ラベル")).getAttribute("value"), "入店チャイム（編集中）");
      await driver.executeScript("document.querySelector('.detail-layer__scrim').click();");
      await waitForText(driver, "閉じると、この編集内容は失われます。");
      await button(driver, "編集を続ける").click();
      assert.equal(await drawerOpen(), true);

      await pickAccount("kurobe");
      await waitForText(driver, "編集中の内容を破棄しますか？");
      await button(driver, "破棄して切り替える").click();
      await driver.wait(async () => (await storage(ACCOUNT_KEY)) === "kurobe", 5000, "the account did not switch");
      await driver.wait(async () => !(await bodyText()).includes("入店チャイムを編集"), 5000, "the editor stayed open");
      assert.deepEqual(readFileSync(sidecar), before, "nothing was saved");
    });

    test("a change made on disk meanwhile is a conflict that is never overwritten", async () => {
      await reloadOn("norbia");
      await openInspector("ラーメンの湯気");
      await button(driver, "メタデータを編集").click();
      await setFieldValue(driver, await editorField("日本語ラベル"), "ラーメンの湯気（古い編集）");
      await button(driver, "変更差分を確認").click();
      await waitForText(driver, "変更差分");

      // Another program changes the description meanwhile, sidecar and catalog alike (the library
      // stays healthy, only the sidecar's version moves on).
      const sidecar = path.join(library.root, "public", "videos", "ramen-steam.mp4.asset.json");
      const changed = { ...readJson(sidecar), description: "別の画面で書き換えた説明です。" };
      writeFileSync(sidecar, prettyBytes(orderedRecord(changed)));
      const catalogFile = path.join(library.root, "public", "catalog.json");
      const catalog = readJson(catalogFile).map((record) => (record.id === changed.id ? orderedRecord(changed) : record));
      writeFileSync(catalogFile, prettyBytes(catalog));
      const sidecarBytes = readFileSync(sidecar);
      const catalogBefore = readFileSync(catalogFile);

      await button(driver, "この変更を保存").click();
      await waitForText(driver, "更新の競合を検出しました", 60000);
      await waitForText(driver, "この素材は別の画面または処理で更新されました。古い内容では上書きせず、最新状態を再読み込みしてください。");
      assert.equal((await bodyText()).includes("素材メタデータが編集開始後に更新されました"), false, "the editor's own text, not the command's");
      await screenshot(driver, "editor-conflict");
      assert.deepEqual(readFileSync(sidecar), sidecarBytes, "the sidecar was not overwritten");
      assert.deepEqual(readFileSync(catalogFile), catalogBefore, "the catalog was not overwritten");

      // The reload replaces the record and closes the inspector; opened again it shows the change.
      await button(driver, "最新状態を再読み込み").click();
      await driver.wait(async () => !(await drawerOpen()), 15000, "the inspector did not close after the reload");
      // The keyboard is back on the card the inspector was opened from, not on the page's body.
      await driver.wait(
        async () => (await driver.executeScript("return document.activeElement.getAttribute('aria-label');")) === "\u2068ラーメンの湯気\u2069の詳細を開く",
        5000,
        "the focus did not return to the card",
      );
      await driver.findElement(By.css('button[aria-label="\u2068ラーメンの湯気\u2069の詳細を開く"]')).click();
      await driver.wait(drawerOpen, 5000);
      await waitForText(driver, "別の画面で書き換えた説明です。");
      await button(driver, "メタデータを編集").click();
      await setFieldValue(driver, await editorField("日本語ラベル"), "ラーメンの湯気（新しい編集）");
      await reviewAndSave([]);
      const saved = assertSidecarLayout(sidecar);
      assert.equal(saved.label, "ラーメンの湯気（新しい編集）");
      assert.equal(saved.description, "別の画面で書き換えた説明です。");
      assertLibraryFiles(library.root);
      await driver.findElement(By.css('button[aria-label="詳細を閉じる"]')).click();
    });
  });
});

describe("the default root", needsTestSession, () => {
  let defaultRoot;
  let app;
  let driver;

  const storage = (key) => driver.executeScript("return localStorage.getItem(arguments[0]);", key);
  async function reloadWith(root) {
    await reloadPage(
      driver,
      `const [key, root] = arguments;
       localStorage.clear();
       if (root !== null) localStorage.setItem(key, root);`,
      libraryRootStorageKey,
      root,
    );
  }
  const openedLibrary = () =>
    driver.wait(() => driver.executeScript("return !!document.querySelector('.app-shell');"), 15000, "the library frame did not open");

  before(async () => {
    defaultRoot = copyFixture("library-root");
    // The build setting's shape: the anchor lies three levels below the default root (it need
    // not exist), reached here through a "." so the stored root shows the canonical form.
    const anchor = path.join(defaultRoot.root, ".", "apps", "tolmira-studio", "native");
    app = await startLibraryApp({ env: { TOLMIRA_AUTOMATION_DEFAULT_ROOT_ANCHOR: anchor } });
    driver = app.driver;
  });
  after(async () => {
    await app?.stop();
    defaultRoot?.remove();
  });

  test("without a stored root the default root opens and is remembered, with no folder dialog", async () => {
    const resolved = await invoke(driver, "resolve_default_root");
    assert.deepEqual(resolved, { ok: true, value: defaultRoot.root });
    await takeLog(driver);
    await reloadWith(null);
    await openedLibrary();
    assert.equal(await storage(libraryRootStorageKey), defaultRoot.root);
    assert.equal(await driver.findElement(By.css(".root-button")).getAttribute("title"), `\u2068${defaultRoot.root}\u2069`);
    assert.equal((await takeLog(driver)).filter((entry) => entry.command === "open").length, 0, "no folder dialog");
    await screenshot(driver, "library-default-root");
  });

  test("a stored root without an active account gives way to the default root, which needs none", async () => {
    const inactive = copyFixture("library-root");
    try {
      const pauseAll = (root) => {
        const file = path.join(root, "accounts", "catalog.json");
        const catalog = readJson(file);
        for (const account of catalog.accounts) account.status = "paused";
        writeFileSync(file, JSON.stringify(catalog));
      };
      pauseAll(inactive.root);
      pauseAll(defaultRoot.root);
      await takeLog(driver);
      await reloadWith(inactive.root);
      await openedLibrary();
      assert.equal(await storage(libraryRootStorageKey), defaultRoot.root);
      assert.equal(await driver.findElement(By.css(".root-button")).getAttribute("title"), `\u2068${defaultRoot.root}\u2069`);
      assert.equal((await takeLog(driver)).filter((entry) => entry.command === "open").length, 0);
    } finally {
      inactive.remove();
    }
  });
});
