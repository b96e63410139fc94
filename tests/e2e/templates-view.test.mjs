// The library workspace's templates view and the template-editor window it opens, in the real
// program against the loopback fake orchestrator: the view's three states (the orchestrator's
// card, the local card, the empty state), the editor opened as a second real window and focused
// on a second open, the connector view drawing real waveforms of audio files under the preview
// scope and adopting a candidate, and the teacher-video upload sending its parts in order (and
// cancelling on the service when a part is refused). One program for the whole file. Run it inside scripts/with-test-session.sh (the orchestrator token
// lives in the private keyring).

import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { acceptTeacherUploads, startOrchestrator } from "../fakes/orchestrator.mjs";
import { invoke, screenshot, takeLog, waitForPage } from "./harness.mjs";
import { chooseOption, clearOrchestratorToken, prepareLibraryRoot, startLibraryApp } from "./library-support.mjs";
import { needsTestSession, waitForText } from "./studio-support.mjs";
import { kurobeLocalBlueprint } from "./template-window-support.mjs";

const TOKEN = "e2e-templates-view-token";
const VERSION = "tv-3";
const MiB = 1024 * 1024;
const PART_SIZE = 5 * MiB;
const editorLabel = "template-editor-norbia";

// Two excerpts whose loudness runs opposite ways, so a drawn waveform shows which file it came
// from: the WAV fades out, the MP3 swells.
const excerpts = {
  "accounts/norbia/template-audio/impact-fade.wav": ["-f", "lavfi", "-i", "aevalsrc=exp(-5*t)*sin(2*PI*660*t):d=1.6:s=44100"],
  "accounts/norbia/template-audio/swell-rise.mp3": [
    "-f", "lavfi", "-i", "aevalsrc=(t/1.6)*sin(2*PI*440*t):d=1.6:s=44100", "-c:a", "libmp3lame", "-b:a", "64k",
  ],
};

function seItem(id, label, startMs, assetPath, candidates) {
  return {
    id,
    kind: "se",
    label,
    startMs,
    endMs: startMs + 1600,
    sourceAudioExcerpt: { title: label, sourceStartMs: startMs, sourceEndMs: startMs + 1600, analysisMethod: "onset", assetPath },
    connectorAnalysis: { query: `${label} soft`, analyzedAt: "2026-05-03T05:05:00Z", candidates },
  };
}

// The orchestrator's blueprint of version tv-3: two sound effects with excerpts and candidates.
function centralBlueprint() {
  const candidate = (id, title, similarity, tags) => ({
    id,
    title,
    tags,
    similarity,
    pageUrl: `https://www.epidemicsound.com/sfx/${id}/`,
  });
  return {
    schemaVersion: 1,
    id: "norbia-teacher",
    accountSlug: "norbia",
    title: "ノルビア食堂の教師動画",
    durationMs: 12000,
    canvas: { widthPx: 1080, heightPx: 1920 },
    timeline: [
      {
        id: "se",
        kind: "se",
        label: "SE",
        items: [
          seItem("se-impact", "衝撃音", 3000, "accounts/norbia/template-audio/impact-fade.wav", [
            candidate("impact-soft-04", "Impact Soft 04", 0.876, ["impact", "soft"]),
            candidate("thud-deep-11", "Thud Deep 11", 0.712, ["thud", "deep"]),
          ]),
          seItem("se-swell", "スウェル", 7000, "accounts/norbia/template-audio/swell-rise.mp3", [
            candidate("swell-up-02", "Swell Up 02", 0.8, ["swell"]),
          ]),
        ],
      },
      {
        id: "bgm",
        kind: "bgm",
        label: "BGM",
        items: [
          {
            id: "bgm-main",
            kind: "bgm",
            label: "夜のBGM",
            startMs: 0,
            endMs: 12000,
            durationMode: "full-video",
            // A music asset of the library itself.
            localAudioMatch: {
              title: "夜のジャズループ",
              bpm: 96.4,
              waveformCorrelation: 0.5,
              chromaSimilarity: 0.81234,
              offsetMs: 1500,
              analysisMethod: "waveform + chroma",
              assetPath: "public/music/loop-jazz.mp3",
            },
          },
        ],
      },
    ],
    flow: { nodes: [], edges: [] },
    analysis: { timedPoints: [], overall: [{ label: "音声", value: "本人トーク" }] },
    templates: [],
  };
}

// A blueprint of the local store that no orchestrator version has taken over yet.
const localBlueprint = kurobeLocalBlueprint;

function latestVersion(overrides = {}) {
  return {
    id: VERSION,
    versionNumber: 3,
    status: "approved",
    accountType: "A",
    lastUpdatedBy: "mika",
    updatedAt: "2026-05-03T05:05:00Z",
    blueprintKey: "blueprints/norbia/tv-3.json",
    teacherVideoSources: [{ url: "https://video.example/main", role: "main" }],
    analysisError: "",
    ...overrides,
  };
}

// The heights of the drawn bars, column by column, of the wave (not the progress) canvases of a
// waveform card: the tallest run of pixels in the wave colour in each column, in device pixels.
// Empty until the waveform has been drawn.
const drawnBarsScript = `
  const card = arguments[0];
  const [r, g, b] = arguments[1];
  const host = card.querySelector(".blueprint-waveform-wave > div");
  const shadow = host && host.shadowRoot;
  if (!shadow) return [];
  const canvases = [...shadow.querySelectorAll("canvas")].filter((canvas) => !canvas.closest(".progress"));
  const columns = [];
  for (const canvas of canvases) {
    if (canvas.width === 0 || canvas.height === 0) continue;
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    for (let x = 0; x < canvas.width; x += 1) {
      let height = 0;
      for (let y = 0; y < canvas.height; y += 1) {
        const at = (y * canvas.width + x) * 4;
        const close = Math.abs(data[at] - r) < 24 && Math.abs(data[at + 1] - g) < 24 && Math.abs(data[at + 2] - b) < 24 && data[at + 3] > 200;
        if (close) height += 1;
      }
      columns.push(height);
    }
  }
  return columns;`;

const mean = (values) => values.reduce((sum, value) => sum + value, 0) / Math.max(1, values.length);

describe("the templates view and the template-editor window", needsTestSession, () => {
  let library;
  let fake;
  let app;
  let driver;
  let mainWindow;
  let editorWindow;
  let uploads;
  const uploadOptions = {};
  let latest = latestVersion();
  let kurobeAnswer = { status: 404, json: { error: "template_not_found" } };

  const rootText = () => driver.executeScript(`return document.getElementById("root").innerText`);
  const clickButton = (label) =>
    driver.executeScript(
      `const wanted = arguments[0];
       const button = [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === wanted);
       if (!button || button.disabled) return false;
       button.click();
       return true;`,
      label,
    );
  const openView = (label) => driver.findElement(By.xpath(`//button[contains(@class,'nav-item')][contains(.,'${label}')]`)).click();
  const chooseAccount = async (slug) => {
    await chooseOption(driver, driver.findElement(By.css('select[aria-label="運用アカウント"]')), slug);
    await waitForText(driver, "CURRENT ACCOUNT");
  };
  const templateCard = async () => {
    await driver.wait(async () => !(await rootText()).includes("テンプレートを確認しています…"), 20000, "the view never finished loading");
    return driver.findElement(By.css(".template-view")).getAttribute("innerText");
  };

  before(async () => {
    clearOrchestratorToken();
    library = prepareLibraryRoot();
    for (const [file, args] of Object.entries(excerpts)) {
      const out = path.join(library.root, file);
      mkdirSync(path.dirname(out), { recursive: true });
      execFileSync("ffmpeg", ["-v", "error", "-y", ...args, out], { stdio: ["ignore", "ignore", "pipe"] });
    }
    fake = await startOrchestrator({ tokens: [TOKEN], lifetimeMs: 600_000 });
    fake.answer("GET", "/v1/accounts/norbia/template", () => ({ status: 200, json: { activeVersionId: VERSION, latestVersion: latest } }));
    fake.answer("GET", "/v1/accounts/kurobe/template", () => kurobeAnswer);
    fake.answer("GET", `/v1/template-versions/${VERSION}/blueprint`, { status: 200, json: centralBlueprint() });
    fake.answer("GET", `/v1/template-versions/${VERSION}/prompts`, { status: 200, json: { prompts: [] } });
    Object.assign(uploadOptions, {
      chunkSizeBytes: PART_SIZE,
      onComplete(upload) {
        // The orchestrator analyses the new teacher video as version 4.
        latest = latestVersion({ id: "tv-4", versionNumber: 4, status: "analyzing", blueprintKey: undefined });
        return { status: 200, json: { templateVersionId: "tv-4", uploadId: upload.id } };
      },
    });
    uploads = acceptTeacherUploads(fake, "norbia", uploadOptions);
    app = await startLibraryApp({
      root: library.root,
      env: { TOLMIRA_CENTRAL_API_ORIGIN: fake.origin, TOLMIRA_CENTRAL_API_CA_FILE: fake.caFile },
    });
    driver = app.driver;
    mainWindow = await driver.getWindowHandle();
    assert.deepEqual(await invoke(driver, "central_api_connect", { token: TOKEN }), { ok: true, value: null });
    // The header's session button reads the stored token when the page starts.
    await driver.navigate().refresh();
    await waitForPage(driver);
    await waitForText(driver, "中央API 接続済み", 30000);
  });
  after(async () => {
    await app?.stop();
    await fake?.close();
    library?.remove();
    clearOrchestratorToken();
  });

  test("shows the empty state, the local card and the orchestrator's card", async () => {
    // kurobe: nothing stored, nothing on the orchestrator.
    await chooseAccount("kurobe");
    await openView("テンプレート");
    await waitForText(driver, "テンプレートはまだありません");
    const empty = await templateCard();
    assert.match(empty, /教師動画を中央APIへアップロードして作成するか、マーケットプレイスから1つ導入します。/);
    assert.match(empty, /Type B/);
    assert.equal(await driver.findElement(By.xpath(`//button[normalize-space(.)="教師動画から作成"]`)).isEnabled(), true);
    assert.equal(await driver.findElement(By.xpath(`//button[normalize-space(.)="マーケットプレイスから導入"]`)).isEnabled(), false);
    await screenshot(driver, "templates-view-empty");

    // A blueprint appears in kurobe's store; the frame makes the view anew for each account.
    const store = path.join(library.root, "accounts", "kurobe", "teacher-video-blueprints");
    mkdirSync(store, { recursive: true });
    writeFileSync(path.join(store, "kurobe-teacher.json"), `${JSON.stringify(localBlueprint, null, 2)}\n`);
    await chooseAccount("norbia");
    await waitForText(driver, "v3・承認済み");
    const central = await templateCard();
    for (const wanted of [
      "稼働中",
      "\u2068ノルビア食堂\u2069 テンプレート",
      "教師動画を中央AIが解析した、アカウント専用の編集テンプレートです。",
      "Type A",
      "v3",
      "mika",
      "専用ウインドウで編集します",
    ]) {
      assert.ok(central.includes(wanted), `the orchestrator's card lacks ${wanted}:\n${central}`);
    }
    await screenshot(driver, "templates-view-central");

    // The orchestrator fails this time: the local card still shows, with the service's message.
    kurobeAnswer = { status: 503, json: { error: "busy", message: "中央APIが混み合っています。" } };
    await chooseAccount("kurobe");
    await waitForText(driver, "既存BLUEPRINT・移行待ち");
    await waitForText(driver, "中央APIが混み合っています。");
    const local = await templateCard();
    for (const wanted of [
      "黒部スタジオの教師動画",
      "人物: 店主が中心\u3000音声: アフレコ",
      "accounts/kurobe/teacher/main.mp4",
      "1分01秒",
      "ブループリント、台本、撮影指示",
      "1アカウントにつき1テンプレート",
    ]) {
      assert.ok(local.includes(wanted), `the local card lacks ${wanted}:\n${local}`);
    }
    assert.ok(!local.includes("静かなピアノ"), "only the first two overall entries are summarized");
    await screenshot(driver, "templates-view-local");

    // In a 1000 px window the teacher video's path wraps, and only after a "/": the text before
    // each line's start (read from where WebKit put every letter).
    const size = await driver.manage().window().getRect();
    await driver.manage().window().setRect({ width: 1000, height: size.height });
    try {
      await driver.wait(async () => (await driver.executeScript("return innerWidth;")) <= 1000, 5000, "the window never narrowed");
      const lines = await driver.executeScript(`
        const fact = [...document.querySelectorAll(".template-card-facts dd")].find((dd) => dd.textContent === arguments[0]);
        const letters = [];
        const walker = document.createTreeWalker(fact, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (let i = 0; i < node.length; i += 1) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            letters.push({ letter: node.data[i], top: range.getBoundingClientRect().top });
          }
        }
        const starts = [""];
        letters.forEach(({ letter, top }, i) => {
          if (i > 0 && top > letters[i - 1].top + 1) starts.push("");
          starts[starts.length - 1] += letter;
        });
        return starts;`, "accounts/kurobe/teacher/main.mp4");
      await screenshot(driver, "templates-view-local-1000");
      assert.equal(lines.join(""), "accounts/kurobe/teacher/main.mp4");
      assert.ok(lines.length > 1, "the path wraps in a 1000 px window");
      for (const line of lines.slice(0, -1)) assert.ok(line.endsWith("/"), `the path breaks inside a name: ${JSON.stringify(lines)}`);
    } finally {
      await driver.manage().window().setRect({ width: size.width, height: size.height });
    }
  });

  test("a sparse answer shows its missing fields as missing, never as undefined", async () => {
    const before = kurobeAnswer;
    kurobeAnswer = { status: 200, json: { latestVersion: { id: "tv-sparse" } } };
    try {
      await chooseAccount("norbia");
      await chooseAccount("kurobe");
      await driver.wait(async () => (await driver.findElements(By.css(".template-card--central"))).length > 0, 20000, "no card");
      const card = await templateCard();
      assert.doesNotMatch(card, /undefined|NaN|v・|・$/m, card);
      const facts = await driver.executeScript(
        `return Object.fromEntries([...document.querySelectorAll(".template-card-facts div")].map((f) => [f.querySelector("dt").textContent, f.querySelector("dd").textContent]));`,
      );
      assert.deepEqual(facts, { アカウントType: "—", 稼働バージョン: "未承認", 最終更新者: "—", 最終更新: "未記録" });
      assert.equal(await driver.findElement(By.css(".template-card--central .template-status-chip")).getText(), "—");
      await screenshot(driver, "templates-view-sparse");
    } finally {
      kurobeAnswer = before;
    }
  });

  test("opens the editor as a second window and focuses it on a second open", async () => {
    await chooseAccount("norbia");
    await waitForText(driver, "v3・承認済み");
    assert.deepEqual(await driver.getAllWindowHandles(), [mainWindow]);
    assert.equal(await clickButton("テンプレートを開く"), true);
    await driver.wait(async () => (await driver.getAllWindowHandles()).length === 2, 20000, "no editor window appeared");
    const labels = async () => [...(await invoke(driver, "plugin:window|get_all_windows")).value].sort();
    assert.deepEqual(await labels(), [editorLabel, "main"].sort());
    // The button is back once the window exists.
    await driver.wait(async () => (await rootText()).includes("テンプレートを開く"), 20000, "the button stayed busy");

    // Which window has the keyboard focus, by each page's own view of it.
    const focusedWindows = async () => {
      const focused = [];
      for (const handle of await driver.getAllWindowHandles()) {
        await driver.switchTo().window(handle);
        const [page, hasFocus] = await driver.executeScript(
          `return [new URLSearchParams(location.search).get("window") ?? "main", document.hasFocus()]`,
        );
        if (hasFocus) focused.push(page);
      }
      await driver.switchTo().window(mainWindow);
      return focused;
    };
    assert.deepEqual(await focusedWindows(), ["template-editor"], "the new window did not take the focus");
    await invoke(driver, "plugin:window|set_focus", { label: "main" });
    await driver.wait(async () => (await focusedWindows()).join() === "main", 10000, "the main window never took the focus back");
    assert.equal(await clickButton("テンプレートを開く"), true);
    await driver.wait(async () => (await rootText()).includes("テンプレートを開く"), 20000, "the second open never finished");
    await driver.wait(async () => (await focusedWindows()).join() === "template-editor", 10000, "the second open did not focus the editor");
    assert.equal((await driver.getAllWindowHandles()).length, 2, "the second open made another window");
    assert.deepEqual(await labels(), [editorLabel, "main"].sort());
    assert.ok(!(await rootText()).includes("テンプレート編集ウインドウ"), "the second open reported an error");

    editorWindow = (await driver.getAllWindowHandles()).find((handle) => handle !== mainWindow);
    await driver.switchTo().window(editorWindow);
    const address = new URL(await driver.getCurrentUrl());
    assert.equal(address.searchParams.get("window"), "template-editor");
    assert.equal(address.searchParams.get("account"), "norbia");
    assert.equal(address.searchParams.get("root"), library.root);
    await waitForText(driver, "テンプレート編集");
    await waitForText(driver, "v3 · 承認済み");
    assert.deepEqual(await invoke(driver, "plugin:window|title", { label: editorLabel }), { ok: true, value: "\u2068ノルビア食堂\u2069｜テンプレート" });
    await screenshot(driver, "templates-editor-window");
  });

  test("draws the excerpts' waveforms from the library's files and adopts a candidate", async () => {
    assert.ok(editorWindow, "the editor window was not opened");
    await driver.switchTo().window(editorWindow);
    const block = (label) => By.css(`.blueprint-action[title="${label}"]`);
    // A button of one candidate's card (the list around the cards has a class that starts alike).
    const candidateButton = (title, label) =>
      By.xpath(
        `//*[contains(concat(" ", normalize-space(@class), " "), " blueprint-connector-candidate ")][contains(., ${JSON.stringify(title)})]` +
          `//button[normalize-space(.)=${JSON.stringify(label)}]`,
      );
    await driver.wait(async () => (await driver.findElements(block("衝撃音"))).length > 0, 30000, "the timeline never showed the SE items");

    // The fading WAV: tall bars first, short ones at the end.
    await driver.findElement(block("衝撃音")).click();
    await waitForText(driver, "類似SEを比較");
    const source = () => driver.findElement(By.css(".blueprint-waveform--source"));
    const barsOf = async (card, colour) => {
      let bars = [];
      await driver.wait(
        async () => {
          bars = await driver.executeScript(drawnBarsScript, await card(), colour);
          return bars.filter((height) => height > 0).length > 20;
        },
        30000,
        "the waveform was never drawn",
      );
      return bars;
    };
    const grey = [0xaa, 0xb4, 0xbf];
    const fading = await barsOf(source, grey);
    const third = Math.floor(fading.length / 3);
    assert.ok(mean(fading.slice(0, third)) > 2 * mean(fading.slice(-third)), `the WAV's waveform does not fade: ${fading.join(",")}`);
    assert.equal(await driver.findElement(By.css(".blueprint-waveform--source .blueprint-waveform-play")).isEnabled(), true);
    assert.ok(!(await rootText()).includes("抽出音声を読み込めませんでした"));
    assert.match(await driver.findElement(By.css(".blueprint-sfx-candidate")).getText(), /CANDIDATE B · 比較候補\s*Impact Soft 04/);
    await driver.executeScript(`document.querySelector(".blueprint-sfx-inspector").scrollIntoView({ block: "start" });`);
    await screenshot(driver, "templates-editor-waveform-wav");

    // Adopting the second candidate: candidate B follows, and the editor stores the choice.
    await driver.findElement(candidateButton("Thud Deep 11", "この候補を採用")).click();
    await driver.wait(
      async () => /CANDIDATE B · 採用中\s*Thud Deep 11/.test(await driver.findElement(By.css(".blueprint-sfx-candidate")).getText()),
      10000,
      "candidate B did not follow the adoption",
    );
    const store = path.join(library.root, "accounts", "norbia", "teacher-video-blueprints");
    const storedSelection = () => {
      if (!existsSync(store)) return undefined;
      const [file] = readdirSync(store).filter((name) => name.endsWith(".json"));
      if (file === undefined) return undefined;
      const document = JSON.parse(readFileSync(path.join(store, file), "utf8"));
      const item = document.timeline.flatMap((track) => track.items).find((entry) => entry.id === "se-impact");
      return item?.connectorAnalysis?.selectedCandidateId;
    };
    await driver.wait(async () => storedSelection() === "thud-deep-11", 20000, "the adopted candidate was never stored");
    await screenshot(driver, "templates-editor-adopted");

    // The candidate's page goes to the system opener.
    await takeLog(driver);
    await driver.findElement(candidateButton("Thud Deep 11", "素材ページ")).click();
    let opened = [];
    await driver.wait(async () => (opened = await takeLog(driver)).length > 0, 10000, "the page was never opened");
    assert.deepEqual(opened.map(({ plugin, command, args }) => ({ plugin, command, url: args.url })), [
      { plugin: "opener", command: "open_url", url: "https://www.epidemicsound.com/sfx/thud-deep-11/" },
    ]);

    // The swelling MP3: short bars first, tall ones at the end.
    await driver.findElement(block("スウェル")).click();
    await driver.wait(
      async () => (await driver.executeScript(`return document.querySelector(".blueprint-waveform--source strong")?.textContent`)) === "スウェル",
      10000,
      "the inspector did not follow the selection",
    );
    const swelling = await barsOf(source, grey);
    const part = Math.floor(swelling.length / 3);
    assert.ok(mean(swelling.slice(-part)) > 2 * mean(swelling.slice(0, part)), `the MP3's waveform does not swell: ${swelling.join(",")}`);
    await screenshot(driver, "templates-editor-waveform-mp3");

    // The BGM's match in the library plays the library's own file.
    await driver.findElement(block("夜のBGM")).click();
    await waitForText(driver, "既存ライブラリ照合");
    const match = await driver.findElement(By.css(".blueprint-connector-inspector")).getAttribute("innerText");
    for (const wanted of ["夜のジャズループ", "約96 BPM", "波形相関 0.500", "クロマ整合 0.812", "開始オフセット 00:01.50", "waveform + chroma"]) {
      assert.ok(match.includes(wanted), `the library match lacks ${wanted}:\n${match}`);
    }
    const player = await driver.findElement(By.css('audio[aria-label="類似BGM候補を再生"]'));
    assert.equal(await player.getAttribute("preload"), "none");
    await driver.executeScript("arguments[0].load();", player);
    await driver.wait(
      async () => (await driver.executeScript("return arguments[0].readyState >= 1 && arguments[0].duration > 1;", player)) === true,
      20000,
      "the library's music never loaded in the player",
    );
    await screenshot(driver, "templates-editor-bgm-match");
  });

  test("a part the orchestrator refuses cancels the upload there and shows its message", async () => {
    assert.ok(editorWindow, "the editor window was not opened");
    await driver.switchTo().window(editorWindow);
    const file = path.join(library.root, "..", "teacher-take-1.mp4");
    writeFileSync(file, randomBytes(PART_SIZE + 1024));
    uploadOptions.failPart = 2;
    await driver.findElement(By.css('input[type="file"][aria-label="教師動画ファイル"]')).sendKeys(file);
    await waitForText(driver, "保存先が一時的に利用できません。", 30000);
    await driver.wait(async () => uploads[0]?.cancelled === true, 10000, "the refused upload was never cancelled");
    assert.deepEqual(uploads[0].parts.map(({ partNumber }) => partNumber), [1]);
    assert.equal(uploads[0].completed, false);
    // The version stays as it was, and the button is back for another try.
    assert.ok((await rootText()).includes("v3 · 承認済み"));
    assert.equal(await driver.findElement(By.xpath(`//button[normalize-space(.)="新しい教師動画で版を作る"]`)).isEnabled(), true);
    await driver.executeScript(`document.querySelector(".teacher-source-setup").scrollIntoView({ block: "start" });`);
    await screenshot(driver, "templates-editor-upload-refused");
  });

  test("uploads the chosen teacher video in parts of the orchestrator's size, in order", async () => {
    assert.ok(editorWindow, "the editor window was not opened");
    await driver.switchTo().window(editorWindow);
    const file = path.join(library.root, "..", "teacher-take-2.mp4");
    const bytes = randomBytes(2 * PART_SIZE + 777 * 1024);
    writeFileSync(file, bytes);
    assert.equal(await driver.findElement(By.xpath(`//button[normalize-space(.)="新しい教師動画で版を作る"]`)).isEnabled(), true);
    // The window belongs to the automation session, whose file chooser takes the files WebDriver
    // sends to the input (the button opens that chooser).
    const input = await driver.findElement(By.css('input[type="file"][aria-label="教師動画ファイル"]'));
    assert.equal(await input.getAttribute("accept"), "video/mp4,video/quicktime,video/webm");
    await input.sendKeys(file);
    await driver.wait(async () => uploads.some((upload) => upload.completed), 60000, "the upload never completed");
    const upload = uploads.find((entry) => entry.completed);
    assert.deepEqual(upload.faults, [], "the orchestrator refused a step of the upload");
    assert.deepEqual(upload.start, { accountType: "A", contentType: "video/mp4", fileName: "teacher-take-2.mp4", sizeBytes: bytes.length });
    assert.deepEqual(
      upload.parts.map(({ partNumber, size }) => [partNumber, size]),
      [
        [1, PART_SIZE],
        [2, PART_SIZE],
        [3, 777 * 1024],
      ],
    );
    assert.equal(createHash("sha256").update(upload.bytes).digest("hex"), createHash("sha256").update(bytes).digest("hex"));
    assert.equal(upload.cancelled, false);
    // Every step went through the relay with the stored token.
    const steps = fake.requests.filter((request) => request.path.includes("/teacher-video/uploads"));
    assert.ok(steps.length >= 5, `only ${steps.length} upload requests`);
    for (const step of steps) {
      assert.ok(
        step.headers.some(([name, value]) => name.toLowerCase() === "authorization" && value === `Bearer ${TOKEN}`),
        `${step.method} ${step.path} went without the token`,
      );
    }
    // The file input is cleared for the next choice.
    await driver.wait(async () => (await input.getAttribute("value")) === "", 10000, "the file input kept the upload");
    // The panel follows the new version, and the editor makes way for the analysis.
    await waitForText(driver, "v4 · AI分析中", 20000);
    await waitForText(driver, "教師動画を分析しています。完了すると、このテンプレートのタイムラインへ自動反映されます。");
    await driver.executeScript(`document.querySelector(".teacher-source-setup").scrollIntoView({ block: "start" });`);
    await screenshot(driver, "templates-editor-uploaded");
  });

  test("the empty state's button opens a window of that account, which starts with an upload", async () => {
    await driver.switchTo().window(mainWindow);
    const store = path.join(library.root, "accounts", "kurobe", "teacher-video-blueprints");
    rmSync(store, { recursive: true, force: true });
    kurobeAnswer = { status: 404, json: { error: "template_not_found" } };
    await chooseAccount("kurobe");
    await waitForText(driver, "テンプレートはまだありません");
    const before = await driver.getAllWindowHandles();
    assert.equal(await clickButton("教師動画から作成"), true);
    await driver.wait(async () => (await driver.getAllWindowHandles()).length === before.length + 1, 20000, "no window for kurobe");
    const kurobeWindow = (await driver.getAllWindowHandles()).find((handle) => !before.includes(handle));
    await driver.switchTo().window(kurobeWindow);
    await waitForText(driver, "黒部スタジオ");
    await waitForText(driver, "中央版 未登録");
    const text = await rootText();
    assert.ok(text.includes("教師動画をアップロード"), "a first version is made by an upload");
    assert.ok(!text.includes("台本・撮影指示"), "kurobe's script tab is off, so there is no script section");
    assert.deepEqual(await invoke(driver, "plugin:window|title", { label: "template-editor-kurobe" }), { ok: true, value: "\u2068黒部スタジオ\u2069｜テンプレート" });
    // Nothing is stored yet: the editor starts from its sample.
    await driver.wait(async () => (await driver.findElements(By.css(".blueprint-timeline-card"))).length > 0, 30000, "the editor never opened");
    await screenshot(driver, "templates-editor-kurobe");
    await driver.switchTo().window(mainWindow);
  });
});
