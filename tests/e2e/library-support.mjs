// The library workspace in the automation build: started with TOLMIRA_AUTOMATION_WORKSPACE, on a
// library root of the test's own (a copy of a fixture, so the test may change it freely).

import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { startOrchestrator } from "../fakes/orchestrator.mjs";
import { By } from "selenium-webdriver";
import { reloadPage, repoRoot, startApp, waitForPage } from "./harness.mjs";
import { button, waitForText } from "./studio-support.mjs";

// Where the frame remembers the library it opened last.
export const libraryRootStorageKey = "velmora:asset-manager:library-root";

// A throw-away copy of tests/e2e/fixtures/<name>; `remove` deletes it.
export function copyFixture(name) {
  const dir = mkdtempSync(path.join(os.tmpdir(), `tolmira-e2e-${name}-`));
  const root = path.join(dir, "root");
  cpSync(path.join(repoRoot, "tests", "e2e", "fixtures", name), root, { recursive: true, verbatimSymlinks: true });
  return { root, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Starts the library workspace; with `root`, the frame opens that library (as a remembered root).
export async function startLibraryApp({ root, env = {}, dataHome } = {}) {
  const app = await startApp({ dataHome, env: { TOLMIRA_AUTOMATION_WORKSPACE: "library", ...env } });
  try {
    await waitForPage(app.driver);
    if (root !== undefined) {
      await reloadPage(app.driver, "localStorage.setItem(arguments[0], arguments[1]);", libraryRootStorageKey, root);
    }
    return app;
  } catch (error) {
    await app.stop();
    throw error;
  }
}

// Reloads the page onto the library at `root` with `account` selected (both as remembered in web
// storage) and waits for the frame.
export async function reopenLibrary(driver, root, account) {
  await reloadPage(
    driver,
    `localStorage.clear();
     localStorage.setItem(arguments[0], arguments[1]);
     localStorage.setItem(arguments[2], arguments[3]);
     history.replaceState(null, "", location.pathname);`,
    libraryRootStorageKey,
    root,
    "velmora:asset-manager:account",
    account,
  );
  await driver.wait(() => driver.executeScript("return !!document.querySelector('.app-shell');"), 15000, "the library frame did not open");
}

// The window, and so its viewport (the window has no frame of its own under Xvfb), made `width` px
// wide; the page hears of the resize some frames later, later still on a busy machine.
export async function setViewportWidth(driver, width, height = 880) {
  await driver.manage().window().setRect({ width, height });
  await driver.wait(async () => (await driver.executeScript("return innerWidth;")) === width, 15000, `the viewport never became ${width} px`);
}

// The fake orchestrator (knowing `token`, nothing stored yet) and the library workspace started
// against it; `stop` ends both and clears the token from the keyring.
export async function startOrchestratedLibrary({ token, root } = {}) {
  clearOrchestratorToken();
  const fake = await startOrchestrator({ tokens: [token], lifetimeMs: 600_000 });
  try {
    const app = await startLibraryApp({ root, env: { TOLMIRA_CENTRAL_API_ORIGIN: fake.origin, TOLMIRA_CENTRAL_API_CA_FILE: fake.caFile } });
    return {
      fake,
      app,
      async stop() {
        await app.stop();
        await fake.close();
        clearOrchestratorToken();
      },
    };
  } catch (error) {
    await fake.close();
    throw error;
  }
}

// Rewrites the account catalog of a library root copy through `change` (given the parsed catalog).
export function changeAccountCatalog(root, change) {
  const file = path.join(root, "accounts", "catalog.json");
  const catalog = JSON.parse(readFileSync(file, "utf8"));
  change(catalog);
  writeFileSync(file, JSON.stringify(catalog));
}

// The assets of the fixture library: every asset type, twenty in the common stock (two pages of
// ten) and three of the account norbia's own. Media are made at run time (ffmpeg, ImageMagick,
// exiftool, a system font)
// so that no binary sits in the repository; the catalog and the sidecars are written with the
// media's real SHA-256, as a registration would have left them.
const commonScope = ["all"];
const brandScope = ["norbia"];

function asset(id, type, file, extra = {}) {
  const { technical = {}, tags = ["見本"], label = id, scopes = commonScope, collection, description, landingUrl } = extra;
  return {
    record: {
      schemaVersion: 1,
      id,
      label,
      description: description ?? `${label}のテスト素材です。`,
      type,
      path: file,
      accountScopes: scopes,
      tags,
      recommendedUses: ["背景"],
      avoidUses: [],
      aliases: [],
      technical,
      provenance: {
        sourceType: "original",
        source: "撮影チーム",
        licenseStatus: "verified",
        ...(landingUrl === undefined ? {} : { landingUrl }),
      },
      origin: { account: scopes[0] === "all" ? "shared" : scopes[0], episodeIds: [] },
      checksum: { algorithm: "sha256", value: "" },
      ...(collection === undefined ? {} : { collection }),
    },
  };
}

// Pictures of every shape a card must show whole: clips of 9:16 (one of them stored landscape with a
// 90° rotation in its track header, as phones write portrait video), 16:9 and 1:1, and tall photos
// (one stored landscape with EXIF orientation 6). Each picture has a magenta frame, so that a screenshot tells
// where WebKit actually drew it. `shown` is the picture's size as a viewer shows it.
export const FRAME_TAG = "画角";
const framedClip = (w, h, extra = []) => [
  "-f", "lavfi", "-i", `testsrc2=s=${w - 12}x${h - 12}:d=1.2:r=10,pad=${w}:${h}:6:6:color=magenta${extra.length ? "," : ""}${extra.join(",")}`,
  "-pix_fmt", "yuv420p", "-c:v", "libx264", "-movflags", "+faststart",
];
export const framedPictures = [
  { id: "vid-reel-portrait", label: "縦型リール", type: "video", file: "/videos/reel-portrait.mp4", shown: [180, 320],
    ffmpeg: framedClip(180, 320) },
  { id: "vid-phone-portrait", label: "スマホ縦撮り", type: "video", file: "/videos/phone-portrait.mp4", shown: [180, 320],
    ffmpeg: framedClip(180, 320, ["transpose=2"]), exif: ["-Rotation=90"] },
  { id: "vid-wide", label: "横長ワイド", type: "video", file: "/videos/wide.mp4", shown: [320, 180], ffmpeg: framedClip(320, 180) },
  { id: "vid-square", label: "正方形クリップ", type: "video", file: "/videos/square.mp4", shown: [200, 200], ffmpeg: framedClip(200, 200) },
  { id: "img-tall-photo", label: "縦長の写真", type: "image", file: "/images/tall-photo.jpg", shown: [240, 480],
    magick: ["-size", "228x468", "gradient:gold-navy", "-bordercolor", "magenta", "-border", "6"] },
  { id: "img-phone-photo", label: "スマホ縦写真", type: "image", file: "/images/phone-photo.jpg", shown: [240, 480],
    magick: ["-size", "468x228", "gradient:teal-khaki", "-bordercolor", "magenta", "-border", "6"], exif: ["-n", "-Orientation=6"] },
];
const framedClips = () => Object.fromEntries(framedPictures.filter((p) => p.ffmpeg).map((p) => [p.file.slice(1), p.ffmpeg]));

const png = (w, h, source = "testsrc2") => ["-f", "lavfi", "-i", `${source}=s=${w}x${h}`, "-frames:v", "1"];
const media = {
  "images/yuyake-ekimae.png": png(320, 200),
  "videos/ramen-steam.mp4": ["-f", "lavfi", "-i", "testsrc2=s=320x200:d=1.2:r=10", "-pix_fmt", "yuv420p", "-c:v", "libx264",
    "-movflags", "+faststart"],
  "audio/chime.wav": ["-f", "lavfi", "-i", "sine=f=660:d=0.6"],
  "music/loop-jazz.mp3": ["-f", "lavfi", "-i", "sine=f=440:d=1.5", "-c:a", "libmp3lame", "-b:a", "32k"],
  "sfx/pop.wav": ["-f", "lavfi", "-i", "sine=f=1200:d=0.2"],
  "characters/mascot.png": png(200, 200, "rgbtestsrc"),
  "vfx/glow.png": png(160, 100),
  // Each asset's bytes differ (same bytes would be the library's duplicate-content issue).
  "vfx/soft-glow.png": png(162, 100),
  "transitions/slide-push.png": png(164, 100),
  "font-effects/pop-in.png": png(166, 100),
  "motion-elements/party-burst.png": png(120, 120, "rgbtestsrc"),
  "images/noren-frames/0001.png": png(160, 100),
  "images/noren-frames/0002.png": png(160, 100, "rgbtestsrc"),
  "images/brand-logo.png": png(200, 120, "smptebars"),
  "souls/hana.png": png(160, 200, "rgbtestsrc"),
  "higgsfield-elements/counter.png": png(240, 160),
  ...framedClips(),
};
const fontSource = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

export const fixtureAssets = [
  asset("img-yuyake", "image", "/images/yuyake-ekimae.png", {
    label: "夕焼けの駅前", tags: ["夕焼け", "駅前", "屋外", "夜景", "オレンジ"],
    technical: { width: 320, height: 200, format: "png", mimeType: "image/png" },
    landingUrl: "https://example.com/yuyake",
  }),
  asset("vid-ramen-steam", "video", "/videos/ramen-steam.mp4", {
    label: "ラーメンの湯気", tags: ["ラーメン", "湯気"],
    technical: { width: 320, height: 200, durationSeconds: 1.2, format: "mp4", mimeType: "video/mp4" },
  }),
  asset("aud-chime", "audio", "/audio/chime.wav", {
    label: "入店チャイム", technical: { durationSeconds: 9.96, sampleRate: 44100, channels: 1, format: "wav" },
  }),
  asset("bgm-loop-jazz", "music", "/music/loop-jazz.mp3", {
    label: "夜のジャズループ", technical: { durationSeconds: 12.4, format: "mp3" },
  }),
  asset("sfx-pop", "sfx", "/sfx/pop.wav", { label: "ポップ音", technical: { durationSeconds: 0.2, format: "wav" } }),
  asset("char-mascot", "character", "/characters/mascot.png", {
    label: "マスコット", technical: { width: 200, height: 200, format: "png" },
  }),
  asset("font-dejavu", "font", "/fonts/dejavu-sans.ttf", { label: "DejaVu Sans 欧文書体", technical: { format: "ttf" } }),
  asset("vfx-glow", "vfx", "/vfx/glow.png", {
    label: "ネオングロー", technical: { filterClass: "GlowFilter", parameters: { distance: 12, outerStrength: 3, color: 0xff4f8b } },
  }),
  asset("vfx-soft-glow", "vfx", "/vfx/soft-glow.png", { label: "ソフトグロー", technical: { effect: "soft-glow" } }),
  asset("transition-soft-wipe", "transition", "/transitions/transition-soft-wipe.json", {
    label: "ソフトワイプ", technical: { renderer: "gl-transition", format: "json" },
  }),
  asset("transition-slide-push", "transition", "/transitions/slide-push.png", {
    label: "スライドプッシュ", technical: { effect: "slide-push" },
  }),
  asset("font-effect-pop-in", "font_effect", "/font-effects/pop-in.png", {
    label: "ポップイン文字", technical: { effect: "pop-in", cssClass: "puffIn" },
  }),
  asset("motion-party-burst", "motion_element", "/motion-elements/party-burst.png", {
    label: "パーティー", technical: { motion: "party-burst" },
  }),
  asset("img-noren", "image", "/images/noren-frames", {
    label: "のれんの連番", technical: { width: 160, height: 100, format: "png" },
    collection: { pattern: "{index}.png", frameCount: 2, duplicateContentAllowed: false },
  }),
  asset("img-brand-logo", "image", "/images/brand-logo.png", {
    label: "ノルビアのロゴ", scopes: brandScope, technical: { width: 200, height: 120, format: "png" },
  }),
  asset("soul-hana", "soul", "/souls/hana.png", {
    label: "店主はな", scopes: brandScope, technical: { width: 160, height: 200, format: "png" },
  }),
  asset("element-counter", "higgsfield_element", "/higgsfield-elements/counter.png", {
    label: "カウンター席", scopes: brandScope, technical: { width: 240, height: 160, format: "png" },
  }),
  ...framedPictures.map(({ id, label, type, file, shown: [width, height] }) =>
    asset(id, type, file, {
      label, tags: [FRAME_TAG],
      technical: type === "video"
        ? { width, height, durationSeconds: 1.2, format: "mp4", mimeType: "video/mp4" }
        : { width, height, format: "jpeg", mimeType: "image/jpeg" },
    }),
  ),
].map(({ record }) => record);

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

let mediaCache;
// Made once per test process, then copied into each fixture copy.
function mediaDirectory() {
  if (mediaCache) return mediaCache;
  const dir = mkdtempSync(path.join(os.tmpdir(), "tolmira-e2e-media-"));
  process.once("exit", () => rmSync(dir, { recursive: true, force: true }));
  for (const [file, args] of Object.entries(media)) {
    const out = path.join(dir, file);
    mkdirSync(path.dirname(out), { recursive: true });
    execFileSync("ffmpeg", ["-v", "error", "-y", ...args, out], { stdio: ["ignore", "ignore", "pipe"] });
  }
  for (const { file, magick } of framedPictures.filter((p) => p.magick)) {
    mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
    execFileSync("convert", [...magick, path.join(dir, file)], { stdio: ["ignore", "ignore", "pipe"] });
  }
  for (const { file, exif } of framedPictures.filter((p) => p.exif)) {
    execFileSync("exiftool", ["-q", "-overwrite_original", ...exif, path.join(dir, file)], { stdio: ["ignore", "ignore", "pipe"] });
  }
  mkdirSync(path.join(dir, "fonts"), { recursive: true });
  copyFileSync(fontSource, path.join(dir, "fonts", "dejavu-sans.ttf"));
  mediaCache = dir;
  return dir;
}

function checksumOf(publicDir, record) {
  const target = path.join(publicDir, record.path);
  if (record.collection === undefined) return sha256(readFileSync(target));
  const frames = readdirSync(target).filter((name) => name.endsWith(".png")).sort();
  return sha256(frames.map((name) => sha256(readFileSync(path.join(target, name)))).join(""));
}

// A copy of tests/e2e/fixtures/library-root with its media, catalog and sidecars.
export function prepareLibraryRoot() {
  const copy = copyFixture("library-root");
  const publicDir = path.join(copy.root, "public");
  cpSync(mediaDirectory(), publicDir, { recursive: true });
  const records = fixtureAssets.map((record) => ({
    ...record,
    checksum: { algorithm: "sha256", value: checksumOf(publicDir, record) },
  }));
  for (const record of records) {
    const target = path.join(publicDir, record.path);
    const sidecar = record.collection === undefined ? `${target}.asset.json` : path.join(target, "collection.asset.json");
    writeFileSync(sidecar, `${JSON.stringify(record, null, 2)}\n`);
  }
  writeFileSync(path.join(publicDir, "catalog.json"), `${JSON.stringify(records, null, 2)}\n`);
  return { ...copy, records };
}

// A library whose common stock is the given pictures, in this order: each `{ id, label, file, bytes,
// width, height }`, its `bytes` written to public/images/`file`, its sidecar and the catalog with
// the bytes' real SHA-256, as a registration would have left them.
export function pictureLibrary(pictures) {
  const copy = copyFixture("library-root");
  const publicDir = path.join(copy.root, "public");
  rmSync(path.join(publicDir, "transitions"), { recursive: true, force: true });
  mkdirSync(path.join(publicDir, "images"), { recursive: true });
  const records = pictures.map(({ id, label, file, bytes, width, height }) => {
    const target = path.join(publicDir, "images", file);
    writeFileSync(target, bytes);
    const png = file.endsWith(".png");
    const record = {
      schemaVersion: 1,
      id,
      label,
      description: `${label} の見本写真です。`,
      type: "image",
      path: `/images/${file}`,
      accountScopes: ["all"],
      tags: ["見本"],
      recommendedUses: ["背景"],
      avoidUses: [],
      aliases: [],
      technical: { width, height, format: png ? "png" : "jpg", mimeType: png ? "image/png" : "image/jpeg" },
      provenance: { sourceType: "original", source: "撮影チーム", licenseStatus: "verified" },
      origin: { account: "shared", episodeIds: [] },
      checksum: { algorithm: "sha256", value: sha256(bytes) },
    };
    writeFileSync(`${target}.asset.json`, `${JSON.stringify(record, null, 2)}\n`);
    return record;
  });
  writeFileSync(path.join(publicDir, "catalog.json"), `${JSON.stringify(records, null, 2)}\n`);
  return copy;
}

// A JPEG of `width` x `height` with the detail of a real photo, made by ffmpeg: testsrc2 at the
// moment `moment` with grain, so that each moment's bytes differ.
export function photoBytes(width, height, moment, directory) {
  const file = path.join(directory, `photo-${width}x${height}-${moment}.jpg`);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `testsrc2=s=${width}x${height}:r=1`, "-ss", String(moment),
    "-vf", `noise=alls=${12 + (moment % 5)}:allf=u`, "-frames:v", "1", "-q:v", "3", file]);
  return file;
}

// A library whose common stock is `count` JPEGs of `width` x `height`, each with its own content;
// every third is stored turned, with EXIF orientation 6, as a phone stores a portrait shot.
export function photoLibrary(name, width, height, count) {
  const made = mkdtempSync(path.join(os.tmpdir(), "tolmira-e2e-photos-"));
  try {
    const pictures = [];
    for (let i = 0; i < count; i++) {
      const file = photoBytes(width, height, i, made);
      const portrait = i % 3 === 2;
      if (portrait) execFileSync("exiftool", ["-q", "-overwrite_original", "-n", "-Orientation=6", file]);
      const id = `${name}-${String(i + 1).padStart(2, "0")}`;
      pictures.push({ id, label: `写真 ${i + 1}`, file: `${id}.jpg`, bytes: readFileSync(file),
        width: portrait ? height : width, height: portrait ? width : height });
    }
    return pictureLibrary(pictures);
  } finally {
    rmSync(made, { recursive: true, force: true });
  }
}

// A library whose common stock is `count` JPEGs of `width` x `height` labelled "写真 1", "写真 2", …:
// the frames of one ffmpeg run of testsrc2 under moving grain, so each has bytes of its own and
// thousands are made in seconds.
export function manyPhotoLibrary(name, width, height, count) {
  const made = mkdtempSync(path.join(os.tmpdir(), "tolmira-e2e-photos-"));
  try {
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `testsrc2=s=${width}x${height}:r=25`,
      "-vf", "noise=alls=12:allf=t+u", "-frames:v", String(count), "-q:v", "4", path.join(made, "%05d.jpg")]);
    const pictures = Array.from({ length: count }, (_, i) => {
      const number = String(i + 1).padStart(5, "0");
      const id = `${name}-${number}`;
      return { id, label: `写真 ${i + 1}`, file: `${id}.jpg`, bytes: readFileSync(path.join(made, `${number}.jpg`)), width, height };
    });
    return pictureLibrary(pictures);
  } finally {
    rmSync(made, { recursive: true, force: true });
  }
}

// The box of the picture WebKit drew inside `area` of a screenshot: the extent of the magenta
// frame's pixels, in page coordinates.
export function drawnPicture(shot, area) {
  const left = Math.max(0, Math.round(area.left));
  const top = Math.max(0, Math.round(area.top));
  const right = Math.min(shot.width, Math.round(area.right));
  const bottom = Math.min(shot.height, Math.round(area.bottom));
  let box;
  for (let y = top; y < bottom; y += 1) {
    for (let x = left; x < right; x += 1) {
      const i = (y * shot.width + x) * 3;
      if (!(shot.rgb[i] > 190 && shot.rgb[i + 1] < 90 && shot.rgb[i + 2] > 190)) continue;
      box ??= { left: x, right: x, top: y, bottom: y };
      box.left = Math.min(box.left, x);
      box.right = Math.max(box.right, x);
      box.top = Math.min(box.top, y);
      box.bottom = Math.max(box.bottom, y);
    }
  }
  return box && { left: box.left, right: box.right + 1, top: box.top, bottom: box.bottom + 1 };
}

// A screenshot's pixels, as ImageMagick reads the PNG: its size and its RGB bytes.
export function pixelsOf(file) {
  const [width, height] = execFileSync("identify", ["-format", "%w %h", file], { encoding: "utf8" }).split(" ").map(Number);
  return { width, height, rgb: execFileSync("convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 }) };
}

// The picture of size w × h fitted whole into `box`, centred.
export function fitted(box, [w, h]) {
  const scale = Math.min((box.right - box.left) / w, (box.bottom - box.top) / h);
  const x = (box.left + box.right - w * scale) / 2;
  const y = (box.top + box.bottom - h * scale) / 2;
  return { left: x, right: x + w * scale, top: y, bottom: y + h * scale };
}

// Opens the common stock and searches it for the framed pictures (every type), once all their
// cards are there.
export async function searchFramed(driver) {
  await driver.findElement(By.xpath("//button[contains(@class,'nav-item')][contains(.,'素材ライブラリ')]")).click();
  await waitForText(driver, "キーワードを入力して検索すると、共通素材をここに読み込みます。");
  await setFieldValue(driver, driver.findElement(By.css(".material-search input[type=search]")), FRAME_TAG);
  await chooseOption(driver, driver.findElement(By.css(".material-search select")), "all");
  await button(driver, "検索").click();
  await driver.wait(async () => (await driver.findElements(By.css(".asset-grid .asset-card"))).length === framedPictures.length, 15000, "the framed pictures were not found");
}

// Sets a text field as typing would: React reads the value the input event carries, and a
// keyboard select-all is not reliable in every field type.
export function setFieldValue(driver, element, text) {
  return driver.executeScript(
    `const [field, text] = arguments;
     const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(prototype, "value").set.call(field, text);
     field.dispatchEvent(new Event("input", { bubbles: true }));`,
    element,
    text,
  );
}

// Chooses an option of a select as the user's pick does: the value changes and a change event
// follows. (A WebDriver click on an option of a select that already has a value does not always
// reach the page's change handler in WebKitGTK.)
export function chooseOption(driver, select, value) {
  return driver.executeScript(
    `const [select, value] = arguments;
     select.value = value;
     select.dispatchEvent(new Event("change", { bubbles: true }));`,
    select,
    value,
  );
}

// The orchestrator token as the program keeps it in the (private, test-session) keyring; the
// tests clear it before and after, so no file depends on another's token.
const tokenService = "Velmora Orchestrator Service Token";
export function clearOrchestratorToken() {
  spawnSync("secret-tool", ["clear", "service", tokenService, "account", process.env.USER ?? process.env.LOGNAME ?? "velmora"]);
}
