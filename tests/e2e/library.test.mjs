// The library workspace in the real window, on a fixture library with every asset type: how the
// frame finds its library (stored root, default root, the folder dialog and its cancel), account
// switching through the page address and web storage, search with keyword, type filter and paging,
// the previews as WebKit draws them (decoded image and video frames, the WebGL transition loop and
// filter picture), and the identities view uploading to the fake orchestrator. One program for the
// whole file: each case reloads the page onto the state it needs. Run it inside
// scripts/with-test-session.sh (the orchestrator token lives in the private keyring).

import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { invoke, pushAnswers, reloadPage, screenshot, takeLog } from "./harness.mjs";
import {
  changeAccountCatalog, chooseOption, copyFixture, libraryRootStorageKey, prepareLibraryRoot, setFieldValue, startOrchestratedLibrary,
} from "./library-support.mjs";
import { button, needsTestSession, waitForText } from "./studio-support.mjs";

const ACCOUNT_KEY = "velmora:asset-manager:account";
const TOKEN = "e2e-library-token";

describe("library workspace", needsTestSession, () => {
  let library;
  let inactive;
  let fake;
  let session;
  let driver;

  const storage = (key) => driver.executeScript("return localStorage.getItem(arguments[0]);", key);
  const pageUrl = () => driver.executeScript("return location.href;");
  const bodyText = () => driver.executeScript("return document.body.innerText;");
  // Puts the page into the given storage and address, then reloads it.
  async function reloadWith({ root, account, query = "" } = {}) {
    await reloadPage(
      driver,
      `const [rootKey, root, accountKey, account, query] = arguments;
       localStorage.clear();
       if (root !== null) localStorage.setItem(rootKey, root);
       if (account !== null) localStorage.setItem(accountKey, account);
       history.replaceState(null, "", location.pathname + query);`,
      libraryRootStorageKey,
      root ?? null,
      ACCOUNT_KEY,
      account ?? null,
      query,
    );
  }

  const openedLibrary = () =>
    driver.wait(() => driver.executeScript("return !!document.querySelector('.app-shell');"), 15000, "the library frame did not open");

  async function selectAccount(slug) {
    await chooseOption(driver, driver.findElement(By.css('select[aria-label="運用アカウント"]')), slug);
    await driver.wait(async () => (await storage(ACCOUNT_KEY)) === slug, 5000, `account ${slug} was not selected`);
  }

  const navLabels = () =>
    driver.executeScript(
      "return [...document.querySelectorAll('.side-navigation .nav-item')].map((b) => b.innerText.split('\\n').filter(Boolean)[1]);",
    );
  const openView = (label) => driver.findElement(By.xpath(`//button[contains(@class,'nav-item')][contains(.,'${label}')]`)).click();

  before(async () => {
    library = prepareLibraryRoot();
    inactive = copyFixture("library-root");
    changeAccountCatalog(inactive.root, (catalog) => {
      for (const account of catalog.accounts) account.status = "paused";
    });
    session = await startOrchestratedLibrary({ token: TOKEN });
    ({ fake } = session);
    driver = session.app.driver;
  });
  after(async () => {
    await session?.stop();
    library?.remove();
    inactive?.remove();
  });

  describe("finding the library", () => {
    test("without a stored or default root the folder dialog opens; a cancel shows the gate with the reason", async (t) => {
      const defaultRoot = await invoke(driver, "resolve_default_root");
      if (defaultRoot.ok) return t.skip(`this machine has a default root (${defaultRoot.value})`);
      await takeLog(driver);
      await pushAnswers(driver, [null]);
      await reloadWith({});
      await waitForText(driver, "LIBRARY REQUIRED");
      const log = await takeLog(driver);
      const opened = log.filter((entry) => entry.command === "open");
      assert.equal(opened.length, 1, JSON.stringify(log));
      assert.equal(opened[0].args.options?.title ?? opened[0].args.title, "Velmora のルートを選択", JSON.stringify(opened[0]));
      assert.match(await bodyText(), /素材ライブラリを開けません/);
      assert.match(await bodyText(), /Velmora の既定ルートを特定できませんでした。/);
      assert.equal(await storage(libraryRootStorageKey), null);
      await screenshot(driver, "library-gate-cancelled");

      // The gate's button asks again; a chosen folder (given in a non-canonical form) opens and is
      // remembered as load_accounts answered it.
      await pushAnswers(driver, [`${library.root}/./`]);
      await button(driver, "フォルダを選択").click();
      await openedLibrary();
      assert.equal(await storage(libraryRootStorageKey), library.root);
    });

    test("a stored root that loads opens as stored, without being rewritten", async () => {
      await reloadWith({ root: `${library.root}/.` });
      await openedLibrary();
      assert.equal(await storage(libraryRootStorageKey), `${library.root}/.`);
      assert.equal(
        await driver.findElement(By.css(".root-button")).getAttribute("title"),
        `\u2068${library.root}\u2069`,
        "the root button shows the canonical root",
      );
    });

    test("a stored root without an active account is forgotten and the dialog opens", async (t) => {
      const defaultRoot = await invoke(driver, "resolve_default_root");
      if (defaultRoot.ok) return t.skip("this machine has a default root");
      await takeLog(driver);
      await pushAnswers(driver, [library.root]);
      await reloadWith({ root: inactive.root });
      await openedLibrary();
      const log = await takeLog(driver);
      assert.equal(log.filter((entry) => entry.command === "open").length, 1);
      assert.equal(await storage(libraryRootStorageKey), library.root);
    });

    test("the root button changes the library; a cancel keeps the open one", async () => {
      await reloadWith({ root: library.root });
      await openedLibrary();
      await pushAnswers(driver, [null]);
      await driver.findElement(By.css(".root-button")).click();
      await driver.wait(async () => (await takeLog(driver).then((l) => l.some((e) => e.command === "open"))), 5000);
      assert.equal(await storage(libraryRootStorageKey), library.root);
      assert.equal(await driver.findElements(By.css(".root-selection-alert")).then((a) => a.length), 0);

      // A folder that is no library: the alert, and the library stays.
      await pushAnswers(driver, [path.join(library.root, "accounts")]);
      await driver.findElement(By.css(".root-button")).click();
      await waitForText(driver, "フォルダを変更できませんでした");
      assert.equal(await storage(libraryRootStorageKey), library.root);
      assert.ok(await driver.findElement(By.css(".app-shell")).isDisplayed());
      await screenshot(driver, "library-root-change-refused");
      await driver.findElement(By.css(".root-selection-alert__close")).click();
    });
  });

  describe("accounts", () => {
    test("the address's account wins over storage; an inactive or unknown one falls back to storage", async () => {
      const cases = [
        { query: "?account=kurobe", stored: "norbia", shown: "kurobe" },
        { query: "?account=haruka", stored: "norbia", shown: "norbia" },
        { query: "?account=nobody", stored: null, shown: "" },
        { query: "", stored: "kurobe", shown: "kurobe" },
      ];
      for (const { query, stored, shown } of cases) {
        await reloadWith({ root: library.root, account: stored, query });
        await openedLibrary();
        const select = driver.findElement(By.css('select[aria-label="運用アカウント"]'));
        assert.equal(await select.getAttribute("value"), shown, `${query} / ${stored}`);
        const options = await driver.executeScript(
          "return [...document.querySelectorAll('select[aria-label=\"運用アカウント\"] option')].map((o) => o.textContent);",
        );
        // Only the active accounts can be chosen; without a choice the prompt comes first.
        assert.deepEqual(options, [...(shown === "" ? ["アカウントを選択"] : []), "ノルビア食堂", "黒部スタジオ"]);
        // The initial choice is not stored.
        assert.equal(await storage(ACCOUNT_KEY), stored);
      }
    });

    test("choosing an account stores it, puts it in the address and sets the navigation", async () => {
      await reloadWith({ root: library.root });
      await openedLibrary();
      assert.deepEqual(await navLabels(), ["素材ライブラリ", "ブランド素材", "テンプレート", "マニュアル", "投稿カレンダー", "プロフィール"]);
      await selectAccount("norbia");
      assert.equal(new URL(await pageUrl()).searchParams.get("account"), "norbia");
      assert.deepEqual(await navLabels(), [
        "素材ライブラリ", "ブランド素材", "テンプレート", "店舗・人物", "投稿分析", "マニュアル", "投稿カレンダー", "プロフィール",
      ]);
      assert.match(await driver.findElement(By.css(".side-navigation__account")).getAttribute("textContent"), /ノルビア食堂/);

      // On the identities view, a type B account has no identities: the view falls back to the library.
      await openView("店舗・人物");
      await waitForText(driver, "IDENTITY LIBRARY / norbia");
      const entries = await driver.executeScript("return history.length;");
      await selectAccount("kurobe");
      assert.equal(new URL(await pageUrl()).searchParams.get("account"), "kurobe");
      assert.equal(await driver.executeScript("return history.length;"), entries, "the address is replaced, not pushed");
      await waitForText(driver, "STOCK LIBRARY");
      assert.deepEqual(await navLabels(), ["素材ライブラリ", "ブランド素材", "テンプレート", "マニュアル", "投稿カレンダー", "プロフィール"]);
      await screenshot(driver, "library-account-kurobe");
    });
  });

  describe("search and previews", () => {
    const setKeyword = (text) => setFieldValue(driver, driver.findElement(By.css(".material-search input[type=search]")), text);
    const chooseType = (type) => chooseOption(driver, driver.findElement(By.css(".material-search select")), type);
    const submit = () => button(driver, "検索").click();
    const cardIds = () =>
      driver.executeScript(
        "return [...document.querySelectorAll('.asset-grid .asset-card .asset-card__detail-trigger')].map((b) => b.getAttribute('aria-label'));",
      );
    const summary = () => driver.findElement(By.css(".result-summary")).getText();
    const pager = async () =>
      (await driver.findElement(By.css('nav[aria-label="検索結果のページ"]')).getAttribute("textContent")).replace(/\s+/g, " ");
    const settled = () =>
      driver.wait(async () => !(await bodyText()).includes("検索しています…"), 15000, "the search did not end");
    const label = (id) => library.records.find((r) => r.id === id).label;
    const opener = (id) => `\u2068${label(id)}\u2069の詳細を開く`;

    before(async () => {
      await reloadWith({ root: library.root, account: "norbia" });
      await openedLibrary();
      await waitForText(driver, "キーワードを入力して検索すると、共通素材をここに読み込みます。");
    });

    test("keyword, type filter and paging through the common stock", async (t) => {
      await setKeyword("夕焼け");
      await submit();
      await settled();
      assert.deepEqual(await cardIds(), [opener("img-yuyake")]);
      assert.match(await summary(), /検索結果\s*1件\s*1–1件目を表示中/);

      await setKeyword("");
      await chooseType("vfx");
      await submit();
      await settled();
      assert.deepEqual(await cardIds(), [opener("vfx-glow"), opener("vfx-soft-glow")]);

      await chooseType("all");
      await submit();
      await settled();
      const common = library.records.filter((r) => r.accountScopes[0] === "all").map((r) => opener(r.id));
      assert.deepEqual(await cardIds(), common.slice(0, 10));
      assert.match(await summary(), new RegExp(`${common.length}件\\s*1–10件目を表示中`));
      assert.equal(await pager(), "前のページ1 / 2 ページ次のページ");
      assert.equal(await button(driver, "前のページ").isEnabled(), false);
      await screenshot(driver, "library-search-page-1");

      await button(driver, "次のページ").click();
      await settled();
      assert.deepEqual(await cardIds(), common.slice(10));
      assert.match(await summary(), new RegExp(`11–${common.length}件目を表示中`));
      assert.equal(await button(driver, "次のページ").isEnabled(), false);
      await screenshot(driver, "library-search-page-2");

      // Paging uses the keyword in the form, even before it is submitted.
      await setKeyword("存在しない言葉");
      await button(driver, "前のページ").click();
      await settled();
      await waitForText(driver, "一致する共通素材がありません。キーワードを変えて検索してください。");
      assert.equal(await pager(), "前のページ1 / 1 ページ次のページ");
    });

    test("the header validates the fixture library as healthy", async () => {
      await driver.findElement(By.css(".header-validate")).click();
      await driver.wait(async () => (await driver.findElements(By.css(".library-health"))).length > 0, 30000, "no health shown");
      const health = await driver.findElement(By.css(".library-health summary")).getAttribute("textContent");
      assert.match(health, /ライブラリ正常/, health);
      assert.match(health, new RegExp(`${library.records.length} ASSETS`));
    });

    test("the validation panel lists a broken file as one entry with every finding", async () => {
      const [truncated, changed] = library.records.filter((record) => !record.collection).slice(0, 2);
      const sidecarOf = (record) => path.join(library.root, "public", `${record.path.slice(1)}.asset.json`);
      const kept = [truncated, changed].map((record) => [sidecarOf(record), readFileSync(sidecarOf(record))]);
      const entries = () =>
        driver.executeScript(`return [...document.querySelectorAll(".library-health__issue")].map((entry) => ({
          path: entry.querySelector(".library-health__file dd")?.textContent ?? null,
          findings: [...entry.querySelectorAll(".library-health__finding")].map((f) =>
            [f.querySelector("code").textContent, f.querySelector(".library-health__repeat")?.textContent ?? ""].join(" ").trim()),
        }));`);
      const revalidate = async (state) => {
        await driver.executeScript("document.querySelector('.library-health').open = true;");
        await button(driver, "再検証・再読込").click();
        await driver.wait(async () => new RegExp(state).test(await driver.findElement(By.css(".library-health summary")).getAttribute("textContent")), 30000, `never ${state}`);
        await driver.executeScript("document.querySelector('.library-health').open = true;");
      };
      try {
        const [[cut, whole], [edited, original]] = kept;
        writeFileSync(cut, whole.subarray(0, Math.floor(whole.length / 2)));
        writeFileSync(edited, original.toString("utf8").replace(`"label": "${changed.label}"`, `"label": "${changed.label}（別）"`));
        await revalidate("件の要確認");
        const shown = await entries();
        const byPath = Object.fromEntries(shown.map((entry) => [entry.path, entry.findings]));
        assert.equal(shown.filter((entry) => entry.path === cut).length, 1, JSON.stringify(shown));
        assert.deepEqual(byPath[cut], ["sidecar_invalid", "sidecar_json_invalid"]);
        assert.deepEqual(byPath[edited], ["catalog_metadata_mismatch 2回検出"]);
        await screenshot(driver, "library-validation-grouped");
      } finally {
        for (const [file, bytes] of kept) writeFileSync(file, bytes);
        await revalidate("ライブラリ正常");
        await driver.executeScript("document.querySelector('.library-health').open = false;");
      }
    });

    test("switching views opens the new view at its top", async () => {
      await driver.executeScript("document.body.style.minHeight = '4000px'; window.scrollTo(0, 700);");
      assert.ok((await driver.executeScript("return window.scrollY;")) > 0);
      // Clicked from the page: scrolled this far, the navigation has gone up under the header.
      const navTo = (label) =>
        driver.executeScript(`[...document.querySelectorAll(".nav-item")].find((b) => b.textContent.includes(arguments[0])).click();`, label);
      await navTo("ブランド素材");
      await driver.wait(async () => (await driver.executeScript("return window.scrollY;")) === 0, 5000, "the view opened where the last one was read");
      await navTo("素材ライブラリ");
      await driver.executeScript("document.body.style.minHeight = '';");
    });

    test("the previews are drawn: image and video frames decoded, the WebGL transition loop and filter picture", async (t) => {
      await setKeyword("");
      await chooseType("all");
      await submit();
      await settled();
      const card = (id) => `//article[.//button[@aria-label=${JSON.stringify(opener(id))}]]`;
      const decoded = (id) =>
        driver.executeScript(
          `const image = document.evaluate(arguments[0] + "//img", document, null, 9, null).singleNodeValue;
           return image !== null && image.complete && image.naturalWidth > 0 ? [image.naturalWidth, image.naturalHeight] : null;`,
          card(id),
        );
      await driver.wait(async () => (await decoded("img-yuyake")) !== null, 15000, "the image did not decode");
      assert.deepEqual(await decoded("img-yuyake"), [320, 200]);

      // The video's first frame is decoded: WebKit has the current frame and knows its size. (The
      // frame cannot be read back through a canvas: media from the loopback server taint it.)
      const frame = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const video = document.evaluate(arguments[0] + "//video", document, null, 9, null).singleNodeValue;
         const ready = () => video.readyState >= 2 && video.videoWidth > 0;
         const poll = () => ready()
           ? done({ width: video.videoWidth, height: video.videoHeight, src: video.currentSrc })
           : setTimeout(poll, 100);
         video.addEventListener("error", () => done({ error: String(video.error && video.error.message) }), { once: true });
         poll();
         setTimeout(() => done({ timeout: video.readyState }), 12000);`,
        card("vid-ramen-steam"),
      );
      assert.equal(frame.width, 320, JSON.stringify(frame));
      assert.equal(frame.height, 200);
      assert.match(frame.src, /^http:\/\/127\.0\.0\.1:\d+\//, "media come from the loopback media server");

      const runtime = (renderer) =>
        driver.executeScript(
          `const box = document.querySelector('[data-renderer="' + arguments[0] + '"]');
           if (box === null) return null;
           const image = box.querySelector("img");
           const status = box.querySelector(".effect-preview__status");
           return { src: image ? image.getAttribute("src").slice(0, 22) : null, status: status ? status.textContent : null,
                    title: status ? status.getAttribute("title") : null, label: box.getAttribute("aria-label"),
                    effect: box.getAttribute("data-effect") };`,
          renderer,
        );
      // Runtime previews start when their card comes near the viewport, as they do for a user
      // scrolling down to them.
      const drawn = (renderer) =>
        driver.executeScript(`document.querySelector('[data-renderer="' + arguments[0] + '"]')?.scrollIntoView({ block: "center" });`, renderer).then(() => driver.wait(
          async () => {
            const state = await runtime(renderer);
            return state !== null && (state.src !== null || (state.title ?? "") !== "") ? state : false;
          },
          60000,
          `the ${renderer} preview neither drew nor failed`,
        ));
      const transition = await drawn("gl-transition");
      const filter = await drawn("pixi-filters");
      const webgl = await driver.executeScript("return !!document.createElement('canvas').getContext('webgl');");
      if (webgl) {
        assert.equal(transition.src, "data:image/jpeg;base64", JSON.stringify(transition));
        assert.equal(transition.label, "\u2068ソフトワイプ\u2069を適用したトランジションプレビュー");
        assert.equal(transition.effect, "soft-wipe");
        assert.equal(filter.src, "data:image/png;base64,", JSON.stringify(filter));
        assert.equal(filter.label, "\u2068ネオングロー\u2069を適用したVFXプレビュー");
        // The loop moves: the shown frame changes within a few ticks of 120 ms.
        const srcOf = () => driver.executeScript(`return document.querySelector('[data-renderer="gl-transition"] img').src.length;`);
        const frames = new Set();
        for (let i = 0; i < 10; i += 1) {
          frames.add(await srcOf());
          await driver.sleep(70);
        }
        assert.ok(frames.size > 1, "the transition loop shows more than one frame");
      } else {
        // Without WebGL each runtime card keeps its error as status and tooltip.
        assert.equal(transition.title, "WebGL is unavailable");
        assert.equal(filter.title, "WebGL is unavailable");
      }
      await driver.executeScript("document.querySelector('[data-renderer=\"gl-transition\"]').scrollIntoView({ block: 'center' });");
      await screenshot(driver, "library-previews");
    });
  });

  describe("identities", () => {
    test("lists the account's souls and elements and uploads the one the service lacks", async (t) => {
      const connected = await invoke(driver, "central_api_connect", { token: TOKEN });
      assert.deepEqual(connected, { ok: true, value: null });
      const soul = library.records.find((r) => r.id === "soul-hana");
      const element = library.records.find((r) => r.id === "element-counter");
      fake.answer("GET", "/v1/accounts/norbia/identities", {
        status: 200,
        json: { identities: [{ assetId: element.id, sha256: element.checksum.value }] },
      });
      fake.answer("PUT", `/v1/accounts/norbia/identities/${soul.id}/content`, { status: 200, json: { ok: true } });
      await reloadWith({ root: library.root, account: "norbia" });
      await openedLibrary();
      await openView("店舗・人物");
      await waitForText(driver, "中央同期済み 1件");
      const collections = await driver.executeScript(
        "return [...document.querySelectorAll('.identity-collection')].map((c) => [c.getAttribute('aria-label'), c.querySelector('.identity-collection__count').textContent, [...c.querySelectorAll('.asset-card__detail-trigger')].map((b) => b.getAttribute('aria-label'))]);",
      );
      assert.deepEqual(collections, [
        ["人物（Soul）", "1件", ["\u2068店主はな\u2069の詳細を開く"]],
        ["店舗・場所（Element）", "1件", ["\u2068カウンター席\u2069の詳細を開く"]],
      ]);
      await screenshot(driver, "library-identities");

      fake.requests.length = 0;
      await button(driver, "中央生成基盤へ同期").click();
      await waitForText(driver, "1件を中央生成基盤へ同期しました。");
      const puts = fake.requests.filter((r) => r.method === "PUT");
      assert.equal(puts.length, 1);
      const [put] = puts;
      const header = (name) => put.headers.find(([n]) => n.toLowerCase() === name)?.[1];
      const bytes = readFileSync(path.join(library.root, "public", soul.path));
      assert.equal(put.path, `/v1/accounts/norbia/identities/${soul.id}/content`);
      assert.ok(put.body.equals(bytes), "the asset's own bytes are sent");
      assert.equal(header("x-content-sha256"), soul.checksum.value);
      assert.equal(header("x-content-length"), String(bytes.length));
      assert.equal(header("x-identity-kind"), "soul");
      assert.equal(header("authorization"), `Bearer ${TOKEN}`);
      // The view loaded again after the upload.
      assert.ok(fake.requests.filter((r) => r.path === "/v1/accounts/norbia/identities").length >= 1);
      await screenshot(driver, "library-identities-synced");
      assert.deepEqual(await invoke(driver, "central_api_clear_credential"), { ok: true, value: null });
    });
  });
});
