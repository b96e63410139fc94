// The posting views in the real window: the calendar with its actions, the rolling generation
// panel, the account profiles with the Meta and Threads connections, and the manual post view.
// The library root is a copy of fixtures/posting-root with the fixture posting tool under every
// script name (it records each run, its standard input and its environment); the orchestrator is
// the loopback fake.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, until } from "selenium-webdriver";
import { startOrchestrator } from "../fakes/orchestrator.mjs";
import { SCRIPTS } from "../fixtures/posting-tools/root.mjs";
import { POLL_MS, countOf, invoke, pushAnswers, repoRoot, screenshot, takeLog } from "./harness.mjs";
import { copyFixture, startLibraryApp } from "./library-support.mjs";

const SERVICE = "Velmora Orchestrator Service Token";
const ORCHESTRATOR_TOKEN = "e2e-posting-token";
const THREADS_TOKEN = "THQVJ-e2e-threads-token-0123456789";
const META_SECRET = "e2e-meta-app-secret-0123456789";
const SLUG = "hanamori";
const WAIT = 20000;

const clearOrchestratorToken = () =>
  spawnSync("secret-tool", ["clear", "service", SERVICE, "account", process.env.USER ?? process.env.LOGNAME ?? "velmora"]);

const literal = (text) => (text.includes('"') ? `'${text}'` : `"${text}"`);
const button = (text) => By.xpath(`//button[normalize-space()=${literal(text)}]`);

// A small still video made at test start, as a user's own phone clip would be.
function makeVideo(dir) {
  const file = path.join(dir, "shop-clip.mp4");
  const made = spawnSync(
    "ffmpeg",
    ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=360x640:rate=30:duration=3", "-f", "lavfi", "-i",
      "sine=frequency=440:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file],
    { encoding: "utf8" },
  );
  assert.equal(made.status, 0, made.stderr);
  return file;
}

// The orchestrator's side of the rolling window for one account, as the panel sees it.
function rollingService(fake, video) {
  const state = {
    settings: {
      accountSlug: SLUG, enabled: false, timezone: "Asia/Tokyo", postingTimeLocal: "18:00",
      platforms: ["instagram"], optionalStages: [], contentContext: { tone: "やさしい" }, persisted: false,
    },
    candidates: [
      {
        id: "cand-1", state: "awaiting_approval", jobState: "succeeded", jobId: "job-1",
        scheduledDateLocal: "2027-02-20", scheduledAtUtc: "2027-02-20T09:00:00Z", title: "春の店頭ディスプレイ",
        caption: "新しいディスプレイができました。", platforms: ["instagram", "threads"], technicalQaPassed: true,
        jobEstimatedCostMinor: 120, jobCostCapMinor: 100, mediaKey: "media/cand-1.mp4",
      },
      {
        id: "cand-2", state: "handed_off", jobState: "succeeded", jobId: "job-2", scheduledDateLocal: "2027-02-21",
        scheduledAtUtc: "2027-02-21T09:00:00Z", title: "店長のおすすめ", platforms: ["facebook"], technicalQaPassed: true,
        jobEstimatedCostMinor: 80, jobCostCapMinor: 100,
      },
    ],
  };
  const account = `/v1/accounts/${SLUG}`;
  fake.answer("GET", `${account}/rolling-settings`, () => ({ json: state.settings }));
  fake.answer("PUT", `${account}/rolling-settings`, (record) => {
    state.settings = { ...state.settings, ...JSON.parse(record.body.toString("utf8")), accountSlug: SLUG, persisted: true };
    return { json: state.settings };
  });
  fake.answer("GET", `${account}/posting-candidates`, () => ({ json: { candidates: state.candidates } }));
  fake.answer("POST", `${account}/rolling-window/reconcile`, () => ({ json: { createdCandidateCount: 3 } }));
  fake.answer("POST", "/v1/posting-candidates/cand-1/approve", () => {
    state.candidates = state.candidates.map((c) => (c.id === "cand-1" ? { ...c, state: "handed_off" } : c));
    return { json: { id: "cand-1", state: "handed_off" } };
  });
  fake.answer("GET", "/v1/posting-candidates/cand-1/media", {
    headers: [["content-type", "video/mp4"]],
    body: readFileSync(video),
  });
  fake.answer("POST", `${account}/manual-caption`, {
    json: { title: "店頭の新作を動画で紹介", caption: "春の新作が店頭に並びました。\nぜひお立ち寄りください。" },
  });
  return state;
}

describe("posting views in the library workspace", () => {
  let fixture;
  let fake;
  let app;
  let driver;
  let video;
  const runsFile = () => path.join(fixture.root, ".fixture", "runs.jsonl");
  const runs = () => {
    try {
      return readFileSync(runsFile(), "utf8").trim().split("\n").filter(Boolean).map((line) => JSON.parse(line));
    } catch {
      return [];
    }
  };
  const runsOf = (script) => runs().filter((run) => path.basename(run.script) === script);
  const toolArgs = (script) => runsOf(script).map((run) => run.args);
  const requests = (method, pathText) => fake.requests.filter((r) => r.method === method && r.path === pathText);

  const find = (locator) => driver.wait(until.elementLocated(locator), WAIT, `not found: ${locator}`);
  // Centred first, so the sticky header never sits over the target.
  const press = async (element) => {
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", element);
    await element.click();
  };
  const click = async (locator) => {
    const element = await find(locator);
    await driver.wait(until.elementIsEnabled(element), WAIT, `not enabled: ${locator}`);
    await press(element);
    return element;
  };
  // WebKit's element text leaves out text it lays out in some ways (the chips): read the DOM's.
  const contentOf = (element) => driver.executeScript("return arguments[0].textContent", element);
  const waitForText = (css, text) =>
    driver.wait(
      async () => (await driver.findElements(By.css(css))).length > 0 && (await driver.findElement(By.css(css)).getText()).includes(text),
      WAIT,
      `${css} never read ${text}`,
    );
  const textOf = async (css) => (await driver.findElement(By.css(css))).getText();
  const openView = (label) => click(By.xpath(`//nav//button[.//span[normalize-space()=${literal(label)}]]`));
  // React tracks an input's value itself: set it through the element's own setter and announce it.
  const setValue = (element, value) =>
    driver.executeScript(
      `const [input, value] = arguments;
       const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value").set;
       setter.call(input, value);
       input.dispatchEvent(new Event("input", { bubbles: true }));`,
      element,
      value,
    );
  const postItem = (title) =>
    find(By.xpath(`//article[contains(@class,"posting-calendar__post")][.//*[contains(@class,"posting-calendar__post-head")]//*[normalize-space()=${literal(title)}]]`));
  const dayButton = (date) => find(By.css(`button.posting-calendar__day[data-date="${date}"]`));
  const chipTexts = async () => Promise.all((await driver.findElements(By.css(".posting-calendar__chip"))).map(contentOf));

  before(async () => {
    clearOrchestratorToken();
    fixture = copyFixture("posting-root");
    mkdirSync(path.join(fixture.root, "tools", "posting"), { recursive: true });
    for (const script of SCRIPTS) {
      copyFileSync(path.join(repoRoot, "tests", "fixtures", "posting-tools", "tool.mjs"), path.join(fixture.root, "tools", "posting", script));
    }
    video = makeVideo(path.dirname(fixture.root));
    fake = await startOrchestrator({ tokens: [ORCHESTRATOR_TOKEN], lifetimeMs: 600_000 });
    rollingService(fake, video);
    app = await startLibraryApp({
      root: fixture.root,
      env: { TZ: "Asia/Tokyo", TOLMIRA_CENTRAL_API_ORIGIN: fake.origin, TOLMIRA_CENTRAL_API_CA_FILE: fake.caFile, NO_PROXY: "127.0.0.1" },
    });
    driver = app.driver;
    await driver.manage().window().setRect({ width: 1280, height: 900 });
    // The root's accounts are on the page: the reload that opened the root is behind us.
    const option = await find(By.css(`select[aria-label="運用アカウント"] option[value="${SLUG}"]`));
    assert.deepEqual(await invoke(driver, "central_api_connect", { token: ORCHESTRATOR_TOKEN }), { ok: true, value: null });
    await option.click();
  });

  after(async () => {
    await app?.stop();
    await fake?.close();
    fixture?.remove();
    clearOrchestratorToken();
  });

  describe("calendar", () => {
    test("shows the account's month with a chip per post, styled by its status", async () => {
      await openView("投稿カレンダー");
      await waitForText(".posting-calendar__title", "2027年2月");
      const chips = await driver.findElements(By.css(".posting-calendar__chip"));
      const shown = await Promise.all(chips.map(async (chip) => [await chip.getAttribute("class"), await contentOf(chip)]));
      assert.deepEqual(
        shown.map(([classes, text]) => [classes.replace("posting-calendar__chip posting-calendar__chip--", ""), text]),
        [
          ["published", "18:00 H 春の新作入荷"],
          ["draft", "18:00 H 週末セール"],
          ["scheduled", "12:00 H Threadsだけの一言"],
          ["publishing", "09:30 H 営業時間の変更"],
          ["failed", "20:00 H バレンタイン限定"],
        ],
      );
      // The other account's post of 3 February stays out of this account's calendar.
      assert.equal((await driver.findElements(By.xpath('//*[normalize-space()="くもやの告知"]'))).length, 0);
      // Opens on the first post from now on, with its day selected and its detail below.
      const detail = await textOf(".posting-calendar__detail");
      assert.match(detail, /春の新作入荷\s*公開済み\s*18:00 · Instagram \+ Facebook · はなもり商店/);
      assert.match(detail, /投稿済み: Facebook \/ Instagram/);
      assert.match(detail, /文章投稿です。/);
      await driver.executeScript("document.querySelector('.posting-calendar__header').scrollIntoView({ block: 'start' })");
      await screenshot(driver, "posting-calendar-month");

      // The text post's notice points at the caption "above": it stands under the caption, and so
      // does everything after it, in one column.
      const boxes = await driver.executeScript(`
        const post = document.querySelector(".posting-calendar__post");
        const box = (selector) => { const r = post.querySelector(selector).getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left }; };
        return { caption: box(".posting-calendar__caption"), notice: box(".posting-media-preview__text"), path: box(".posting-calendar__media") };`);
      assert.ok(boxes.notice.top >= boxes.caption.bottom, `the notice (top ${boxes.notice.top}) is under the caption (bottom ${boxes.caption.bottom})`);
      assert.ok(boxes.path.top >= boxes.notice.bottom, "the media path comes after the preview");
      assert.equal(Math.round(boxes.notice.left), Math.round(boxes.caption.left), "caption and preview share one column");
      await driver.executeScript("document.querySelector('.posting-calendar__detail').scrollIntoView({ block: 'start' })");
      await screenshot(driver, "posting-calendar-day-detail");
    });

    test("the platform filter keeps only posts for that platform and keeps every filter button", async () => {
      const filters = () => driver.findElements(By.css(".posting-calendar__filter"));
      assert.deepEqual(await Promise.all((await filters()).map((b) => b.getText())), ["すべて", "Instagram", "Facebook", "Threads"]);
      await click(By.xpath('//*[contains(@class,"posting-calendar__filters")]//button[normalize-space()="Threads"]'));
      await driver.wait(async () => (await driver.findElements(By.css(".posting-calendar__chip"))).length === 2, WAIT);
      assert.deepEqual(await chipTexts(), ["12:00 H Threadsだけの一言", "20:00 H バレンタイン限定"]);
      assert.equal((await filters()).length, 4);
      const pressed = await driver.findElement(By.css('.posting-calendar__filter[aria-pressed="true"]'));
      assert.equal(await pressed.getText(), "Threads");
      // The selected day (1 February) has no Threads post, so the day detail goes.
      assert.equal((await driver.findElements(By.css(".posting-calendar__post"))).length, 0);
      await screenshot(driver, "posting-calendar-threads-filter");
      await click(By.xpath('//*[contains(@class,"posting-calendar__filters")]//button[normalize-space()="すべて"]'));
      await driver.wait(async () => (await driver.findElements(By.css(".posting-calendar__chip"))).length === 5, WAIT);
    });

    test("a dry run shows the tool's answer and sends nothing live", async () => {
      await press(await dayButton("2027-02-03"));
      const item = await postItem("週末セール");
      await press(await item.findElement(button("Dry-runで確認")));
      await waitForText(".posting-calendar__result", "dry-run 完了（送信していません）:");
      const result = await textOf(".posting-calendar__result");
      assert.deepEqual(JSON.parse(result.slice(result.indexOf("\n") + 1)), {
        dryRun: true, id: "weekend-draft", platforms: ["instagram", "facebook"], wouldSend: "週末限定のセールのお知らせです。",
      });
      assert.deepEqual(toolArgs("publish.mjs"), [["--id", "weekend-draft"]]);
      await screenshot(driver, "posting-calendar-dry-run");
    });

    test("publishing now takes two clicks; only the confirming one runs the tool", async () => {
      const item = await postItem("週末セール");
      await press(await item.findElement(button("今すぐ投稿…")));
      const confirm = await item.findElement(button("クリックで確定（今すぐ投稿）"));
      assert.match(await confirm.getAttribute("class"), /posting-calendar__publish--confirm/);
      await driver.sleep(500);
      assert.deepEqual(toolArgs("publish.mjs"), [["--id", "weekend-draft"]], "the first click sent nothing");
      await screenshot(driver, "posting-calendar-confirm-publish");
      await press(confirm);
      await waitForText(".posting-calendar__result", "投稿を実行しました:");
      assert.deepEqual(toolArgs("publish.mjs"), [["--id", "weekend-draft"], ["--id", "weekend-draft", "--live", "--now"]]);
      for (const run of runsOf("publish.mjs")) assert.equal(run.stdin, null);
      // The mark is gone: the post offers the first click again.
      await item.findElement(button("今すぐ投稿…"));
    });

    test("scheduling a draft asks the schedule tool and verifying shows the connection lines", async () => {
      const item = await postItem("週末セール");
      await press(await item.findElement(button("予約を確定（時刻に自動投稿）")));
      await waitForText(".posting-calendar__result", "予約を確定しました。");
      assert.deepEqual(toolArgs("schedule.mjs").at(-1), ["set-status", "--id", "weekend-draft", "--status", "scheduled", "--json"]);
      await press(await item.findElement(button("接続を検証")));
      await waitForText(".posting-calendar__result", "✓ 接続は正常です");
      assert.equal(await textOf(".posting-calendar__result"), "✓ 接続は正常です\n✓ Facebookページ: はなもり商店\n✓ Instagram: @hanamori.shop");
    });

    test("while a post is publishing the schedule is reloaded until it is no longer", async () => {
      const loads = () => toolArgs("cloud.mjs").filter((args) => args[0] === "config-status").length;
      const before = loads();
      // While a post is publishing the schedule is loaded again and again. The count is read before
      // the file changes: a load already under way when it changes may be the one that sees it.
      await driver.wait(async () => loads() > before, 30000, "the schedule was loaded again");
      // The tools finish the publication behind the program's back.
      const schedulePath = path.join(fixture.root, "posting", "schedule.json");
      const document = JSON.parse(readFileSync(schedulePath, "utf8"));
      const post = document.posts.find((p) => p.id === "hours-publishing");
      post.status = "published";
      post.publishedUrls = { instagram: "https://www.instagram.com/p/hours/" };
      writeFileSync(schedulePath, `${JSON.stringify(document, null, 2)}\n`);
      await driver.wait(
        async () => (await countOf(driver, ".posting-calendar__chip--publishing")) === 0,
        30000,
        "the publishing post was never reloaded",
      );
      const settled = loads();
      // Two and a half poll periods of the automation build without a reload.
      await driver.sleep(POLL_MS * 2.5);
      assert.equal(loads(), settled, "no reload once nothing is publishing");
      await press(await dayButton("2027-02-10"));
      assert.match(await textOf(".posting-calendar__detail"), /営業時間の変更\s*公開済み/);
    });
  });

  describe("rolling generation panel", () => {
    test("shows the settings and candidates, with the candidate's video", async () => {
      const panel = await find(By.css('section.rolling-generation[aria-label="7日分の自動生成"]'));
      await driver.wait(async () => (await panel.findElements(By.css(".rolling-candidate"))).length === 2, WAIT);
      assert.match(await panel.getText(), /AUTOMATIC 7-DAY FLOW · TYPE A/);
      assert.match(await panel.getText(), /自動補充 OFF/);
      const reconcile = await panel.findElement(button("今すぐ7日分を補充"));
      assert.equal(await reconcile.isEnabled(), false, "never saved settings cannot be reconciled");
      const videoElement = await find(By.css(".rolling-candidate video"));
      const src = await videoElement.getAttribute("src");
      assert.match(src, /^blob:/);
      await driver.wait(() => driver.executeScript("return arguments[0].readyState >= 1", videoElement), WAIT, "the candidate video never loaded");
      assert.ok((await driver.executeScript("return arguments[0].duration", videoElement)) > 2);
      await driver.executeScript("arguments[0].scrollIntoView({block: 'start'})", panel);
      await screenshot(driver, "posting-rolling-panel");
    });

    test("saves edited settings and reconciles the window", async () => {
      const panel = await find(By.css("section.rolling-generation"));
      await panel.findElement(By.xpath('.//label[contains(normalize-space(),"毎日、7日先まで自動補充")]/input')).click();
      await setValue(await panel.findElement(By.css('input[type="time"]')), "07:45");
      await panel.findElement(By.xpath('.//fieldset[legend="投稿先"]//label[normalize-space()="Threads"]/input')).click();
      await panel.findElement(By.xpath('.//label[normalize-space()="WebSearchを使う調査"]/input')).click();
      await panel.findElement(button("設定を保存")).click();
      await waitForText(".rolling-generation__notice", "自動補充設定を保存しました。");
      const [put] = requests("PUT", `/v1/accounts/${SLUG}/rolling-settings`);
      assert.deepEqual(JSON.parse(put.body.toString("utf8")), {
        enabled: true, timezone: "Asia/Tokyo", postingTimeLocal: "07:45", platforms: ["instagram", "threads"],
        optionalStages: ["research"], contentContext: { tone: "やさしい" },
      });
      assert.match(await panel.getText(), /自動補充 ON/);
      await click(button("今すぐ7日分を補充"));
      await driver.wait(async () => /3日分の生成を開始しました。/.test(await panel.getText()), WAIT);
      assert.equal(requests("POST", `/v1/accounts/${SLUG}/rolling-window/reconcile`).length, 1);
    });

    test("approving a candidate hands it off and reloads the schedule", async () => {
      const panel = await find(By.css("section.rolling-generation"));
      const loadsBefore = toolArgs("cloud.mjs").length;
      await click(button("承認して投稿計画へ追加"));
      await driver.wait(async () => /承認した候補を正式な投稿計画へ追加しました。/.test(await panel.getText()), WAIT);
      assert.equal(requests("POST", "/v1/posting-candidates/cand-1/approve").length, 1);
      const approve = requests("POST", "/v1/posting-candidates/cand-1/approve")[0];
      assert.ok(approve.headers.some(([n, v]) => n.toLowerCase() === "authorization" && v === `Bearer ${ORCHESTRATOR_TOKEN}`));
      await driver.wait(async () => (await panel.findElements(button("承認して投稿計画へ追加"))).length === 0, WAIT);
      assert.ok(toolArgs("cloud.mjs").length > loadsBefore, "the calendar's schedule was reloaded");
      await screenshot(driver, "posting-rolling-approved");
    });
  });

  describe("account profiles", () => {
    test("registers the Meta app the first time, then connects through the page choice and verifies at once", async () => {
      // The first run of this machine: the tool has no Meta app yet.
      const rulesFile = path.join(fixture.root, ".fixture", "rules.json");
      const rules = readFileSync(rulesFile, "utf8");
      const firstTime = {
        script: "oauth-meta.mjs",
        args: ["--account", SLUG],
        stdout: JSON.stringify({ status: "app_credentials_missing", redirectUri: "http://localhost:57223/callback" }),
      };
      writeFileSync(rulesFile, JSON.stringify([firstTime, ...JSON.parse(rules)]));
      await openView("プロフィール");
      const card = await find(By.css(".platform-card--meta"));
      assert.equal((await card.findElements(By.xpath('.//a[starts-with(normalize-space(),"@")]'))).length, 0, "no Instagram link before a check");
      await press(await card.findElement(button("Instagram/Facebookと接続")));
      await waitForText(".platform-card--meta", "初回のみ: Metaアプリを登録してください（この画面で完結します）");
      assert.match(await card.getText(), /http:\/\/localhost:57223\/callback/);
      const secretField = await card.findElement(By.css('input[aria-label="Meta app secret"]'));
      assert.equal(await secretField.getAttribute("type"), "password");
      await (await card.findElement(By.css('input[aria-label="MetaアプリID"]'))).sendKeys(" 1234567890123456 ");
      await secretField.sendKeys(META_SECRET);
      await screenshot(driver, "posting-profiles-meta-app");
      writeFileSync(rulesFile, rules);
      await press(await card.findElement(button("保存して接続へ進む")));

      // Saved, the connection starts by itself and asks for the page.
      await waitForText(".platform-card--meta", "接続するFacebookページを選択してください:");
      const [saved] = runsOf("oauth-meta.mjs").filter((run) => run.args.includes("--save-app"));
      assert.deepEqual(saved.args, ["--save-app"]);
      assert.equal(saved.stdin, JSON.stringify({ appId: "1234567890123456", appSecret: META_SECRET }));
      await screenshot(driver, "posting-profiles-page-choice");
      await click(By.xpath('//*[contains(@class,"platform-card__pages")]//button[normalize-space()="はなもり商店"]'));
      await waitForText(".platform-card--meta", "✓ 接続しました: はなもり商店");
      await waitForText(".platform-card--meta", "✓ 接続は正常です");
      const text = await card.getText();
      assert.match(text, /✓ Instagram: @hanamori\.shop/);
      assert.match(text, /⚠ Instagramの権限 instagram_manage_insights が未承認です/);
      assert.deepEqual(toolArgs("oauth-meta.mjs"), [["--account", SLUG], ["--save-app"], ["--account", SLUG], ["--account", SLUG, "--page-id", "3000000003"]]);
      assert.deepEqual(toolArgs("verify.mjs").at(-1), ["--account", SLUG]);
      // The verification's Instagram name now gives the profile link.
      await card.findElement(By.xpath('.//a[normalize-space()="@hanamori.shop"]'));
      await screenshot(driver, "posting-profiles-meta-connected");
    });

    test("saves a Threads token that reaches the tool on standard input only", async () => {
      const card = await find(By.css(".platform-card--threads"));
      await card.findElement(button("Threadsと接続")).click();
      await waitForText(".platform-card--threads", "初回のみ: Threadsトークンを発行して貼り付けてください");
      const field = await card.findElement(By.css('input[aria-label="Threadsアクセストークン"]'));
      assert.equal(await field.getAttribute("type"), "password");
      await field.sendKeys(`  ${THREADS_TOKEN} `);
      await screenshot(driver, "posting-profiles-threads-token");
      await card.findElement(button("トークンを保存して接続")).click();
      await waitForText(".platform-card--threads", "✓ Threads接続完了: @hanamori.threads");
      const saves = runsOf("oauth-threads.mjs").filter((run) => run.args.includes("--save-token"));
      assert.equal(saves.length, 1);
      const [save] = saves;
      assert.equal(save.stdin, JSON.stringify({ accessToken: THREADS_TOKEN }));
      assert.deepEqual(save.args, ["--save-token", "--account", SLUG]);
      for (const run of runs()) {
        for (const secret of [THREADS_TOKEN, META_SECRET]) {
          assert.ok(![run.node, run.script, ...run.args].some((arg) => arg.includes(secret)), "a secret in argv");
          assert.ok(!Object.entries(run.env).some(([name, value]) => `${name}=${value}`.includes(secret)), "a secret in the environment");
        }
      }
      // The token lives in the tool only: the page holds it nowhere once saved.
      assert.equal((await card.findElements(By.css('input[aria-label="Threadsアクセストークン"]'))).length, 0);
      const stored = await driver.executeScript("return JSON.stringify({...localStorage}) + JSON.stringify({...sessionStorage})");
      assert.ok(!stored.includes(THREADS_TOKEN) && !stored.includes(META_SECRET));
      await screenshot(driver, "posting-profiles-threads-connected");
    });
  });

  describe("manual post", () => {
    test("previews a real video, takes the orchestrator's caption and saves a draft into the calendar", async () => {
      await openView("マニュアル");
      await find(By.css('section.manual-post[aria-label="マニュアル投稿"]'));
      await takeLog(driver);
      await pushAnswers(driver, [video]);
      await click(By.css(".manual-post__dropzone"));
      await waitForText(".manual-post__dropzone", "フレーム準備済み");
      const [dialog] = (await takeLog(driver)).filter((entry) => entry.command === "open");
      assert.deepEqual(dialog.args.options, {
        directory: false, multiple: false, title: "投稿する動画を選択", filters: [{ name: "動画", extensions: ["mp4", "mov", "webm"] }],
      });
      const dropzone = await textOf(".manual-post__dropzone");
      assert.match(dropzone, /shop-clip\.mp4/);
      assert.match(dropzone, /video\/mp4 ・ AI確認用/);
      // Looked up afresh at each look: the dropzone may draw its thumbnail again while the frame settles.
      await driver.wait(
        () =>
          driver.executeScript(
            "const t = document.querySelector('.manual-post__dropzone .manual-post__thumbnail'); return t !== null && (t.tagName === 'IMG' ? t.complete && t.naturalWidth > 0 : t.readyState >= 1)",
          ),
        WAIT,
        "the picked video shows no picture",
      );
      await screenshot(driver, "posting-manual-preview");

      assert.match(await textOf(".manual-post__ai-action"), /AIにキャプションを作ってもらう/);
      await click(By.css(".manual-post__ai-action"));
      await driver.wait(async () => (await find(By.css('input[placeholder="AI生成後に表示されます"]')).getAttribute("value")) !== "", WAIT);
      const [asked] = requests("POST", `/v1/accounts/${SLUG}/manual-caption`);
      const body = JSON.parse(asked.body.toString("utf8"));
      assert.equal(body.sourceKind, "video");
      assert.equal(body.sourceName, "shop-clip.mp4");
      assert.deepEqual(body.platforms, ["instagram"]);
      assert.ok(Array.isArray(body.frames) && body.frames.length >= 1 && body.frames.length <= 3, JSON.stringify(body.frames?.length));
      assert.ok(asked.body.length < 2_000_000, "only stills travel, never the video");
      assert.equal(await find(By.css('input[placeholder="AI生成後に表示されます"]')).getAttribute("value"), "店頭の新作を動画で紹介");
      await screenshot(driver, "posting-manual-caption");

      await click(By.css(".manual-post__calendar-action"));
      await waitForText(".posting-calendar__detail", "店頭の新作を動画で紹介");
      const document = JSON.parse(readFileSync(path.join(fixture.root, "posting", "schedule.json"), "utf8"));
      const added = document.posts.find((p) => p.title === "店頭の新作を動画で紹介");
      assert.ok(added, "the draft is in the schedule file");
      assert.equal(added.status, "draft");
      assert.equal(added.account, SLUG);
      assert.match(added.id, /^manual-hanamori-[0-9a-z]+-[0-9a-f]{8}$/);
      assert.equal(added.media, `accounts/${SLUG}/manual-posts/${added.id}/source.mp4`);
      assert.equal(added.notes, "マニュアルタブから追加 / 動画 / AIキャプション生成済み");
      assert.deepEqual(readFileSync(path.join(fixture.root, added.media)), readFileSync(video));
      const detail = await textOf(".posting-calendar__detail");
      assert.match(detail, /店頭の新作を動画で紹介\s*下書き\s*18:00 · Instagram · はなもり商店/);
      const chip = await find(By.xpath('//span[contains(@class,"posting-calendar__chip--draft")][contains(normalize-space(),"店頭の新作を動画で紹介")]'));
      assert.match(await contentOf(chip), /^18:00 H 店頭の新作を動画で紹介$/);
      const preview = await find(By.css(".posting-calendar__post-media video"));
      await driver.wait(() => driver.executeScript("return arguments[0].readyState >= 1", preview), WAIT, "the stored video never loaded");
      await driver.executeScript("document.querySelector('.posting-calendar__detail').scrollIntoView({ block: 'end' })");
      await screenshot(driver, "posting-manual-draft-in-calendar");
    });
  });
});
