// The studio's narrow layouts in the real program against the fake project service: the join
// screen, home, the editor, the final check, shared materials and analytics at 820 px (the window
// itself) and at 560 px. The main window cannot shrink below 760 px, so 560 px runs the same page
// in a 560 px frame on top of the window: the frame has its own viewport, so the width rules apply
// to it exactly as to a narrow window, and it speaks to the native side through the window's
// bridge. Screenshots land in tests/e2e/artifacts/studio-narrow-*.png. Run inside
// scripts/with-test-session.sh, one studio file at a time (--test-concurrency=1): the studio files
// share the session's keyring.

import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { invoke, openNarrowFrame, screenshot, startApp, waitForPage } from "./harness.mjs";
import { startProjectService } from "../fakes/project_service.mjs";
import { button, joinOnly, needsTestSession, openSection, waitForText } from "./studio-support.mjs";

const KEY = "NRRW-2026-SPRG-CAMP";
const PROJECT_ID = "project-narrow";
const PROJECT = {
  name: "春の新生活キャンペーン 2026 学生アンバサダー運用",
  description: "新生活を始める学生に向けて、店舗イベントとオンライン特典を3つのSNSで案内します。",
  starts_at: "2026-03-01T00:00:00Z",
  ends_at: "2026-04-30T14:59:00Z",
};

const post = (id, status, title) => ({
  id,
  title,
  common_caption: "4月7日は学生ホールで新歓イベント！\n先着100名に記念品があります。",
  platforms: ["facebook", "threads"],
  platform_overrides: {},
  media_ids: [],
  status,
  current_revision: 2,
  updated_at: "2026-03-02T01:00:00Z",
  scheduled_at_utc: null,
  targets: [],
});

const ANALYTICS = {
  snapshots: [
    {
      id: "s1",
      kind: "history_import",
      platform: "facebook",
      observedAt: "2026-03-19T00:00:00Z",
      facts: { value: { message: "新歓イベントのお知らせ。学生ホールで記念品を配ります。ぜひお越しください。", like_count: 42, comments_count: 3 } },
    },
    {
      id: "s2",
      kind: "history_import",
      platform: "instagram",
      observedAt: "2026-03-18T00:00:00Z",
      facts: { value: { caption: "春の店舗ツアー", like_count: 128, comments_count: 9 } },
    },
  ],
  suggestions: [
    {
      id: "g1",
      generatedAt: "2026-03-20T04:00:00Z",
      inference: { summary: "写真付きの投稿はテキストのみの投稿より反応が多い傾向です。次回も店舗写真を添えましょう。" },
    },
  ],
};

// Layout read from the page the driver is in (the window or the narrow frame).
const layout = (driver) =>
  driver.executeScript(`
    const box = (css) => { const e = document.querySelector(css); return e && e.getBoundingClientRect().toJSON(); };
    const style = (css) => { const e = document.querySelector(css); return e && getComputedStyle(e); };
    const columns = (css) => { const s = style(css); return s ? s.gridTemplateColumns.split(" ").length : 0; };
    // Elements the user would see cut at the right edge or pushing the page sideways.
    const past = [...document.querySelectorAll("body *")].filter((e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.right > innerWidth + 0.5 && getComputedStyle(e).position !== "fixed";
    }).map((e) => e.className || e.tagName).slice(0, 5);
    return {
      width: innerWidth,
      scrollWidth: document.documentElement.scrollWidth,
      past,
      nav: box(".tolmira-studio__nav"),
      navLabel: style(".tolmira-studio__nav-label")?.display,
      navIcon: style(".tolmira-studio__nav-icon")?.fontSize,
      joinAnother: box(".tolmira-studio__join-another"),
      brand: style(".tolmira-studio__header .tolmira-studio__brand")?.display,
      header: box(".tolmira-studio__header"),
      headerColumns: columns(".tolmira-studio__header"),
      main: style(".tolmira-studio__main") && {
        marginLeft: style(".tolmira-studio__main").marginLeft,
        padding: style(".tolmira-studio__main").padding,
      },
      statusColumns: columns(".tolmira-studio__status"),
      platformColumns: columns(".tolmira-platforms"),
      modeColumns: columns(".tolmira-dialog__mode"),
      analyticsColumns: columns(".tolmira-analytics__platforms"),
      materialColumns: columns(".tolmira-materials__row"),
      analyticsLastLine: style(".tolmira-analytics__platform:last-child")?.borderBottomWidth,
      joinIntro: box(".tolmira-join__intro"),
      joinPanel: box(".tolmira-join__panel"),
      dialogPanel: box(".tolmira-dialog__panel"),
      headingAction: box(".tolmira-view-heading > button"),
      headingTitle: box(".tolmira-view-heading > div, .tolmira-view-heading > header"),
    };`);

// Nothing sticks out past the right edge and the page never scrolls sideways.
function assertFits(facts, where) {
  assert.ok(facts.scrollWidth <= facts.width, `${where}: page scrolls sideways (${facts.scrollWidth} > ${facts.width})`);
  assert.deepEqual(facts.past, [], `${where}: cut at the right edge`);
}

describe("studio at narrow widths", needsTestSession, () => {
  let service;
  let app;
  let driver;

  before(async () => {
    service = await startProjectService({
      keys: { [KEY]: PROJECT_ID },
      acceptAnyKey: false,
      projects: { [PROJECT_ID]: PROJECT },
      platforms: ["facebook", "instagram", "threads"].map((platform) => ({ platform, connection_status: "ready" })),
      analytics: ANALYTICS,
      lifetimeMs: 120_000,
    });
    service.posts.set(PROJECT_ID, [
      post("p1", "draft", "新歓イベント初日のご案内（学生ホール・先着100名に記念品）"),
      post("p2", "scheduled", "店舗ツアーのお知らせ"),
      post("p3", "published", "オンライン特典の配布開始"),
    ]);
    service.addMedia({
      projectId: PROJECT_ID,
      id: "m-logo",
      fileName: "ブランドロゴ_春の新生活キャンペーン_正方形_透過背景_最終版.png",
      contentType: "image/png",
      bytes: randomBytes(1536),
    });
    service.addMedia({ projectId: PROJECT_ID, id: "m-clip", fileName: "店舗紹介.mp4", contentType: "video/mp4", bytes: randomBytes(4096), source: "student" });
    app = await startApp({ env: { TOLMIRA_PROJECT_API_ORIGIN: service.origin } });
    driver = app.driver;
    await waitForPage(driver);
    const listed = await invoke(driver, "tolmira_project_sessions");
    for (const session of listed.ok ? listed.value : []) {
      await invoke(driver, "tolmira_leave_project", { projectId: session.projectId });
    }
    await driver.manage().window().setRect({ width: 820, height: 880 });
    await driver.navigate().refresh();
    await waitForPage(driver);
  });

  after(async () => {
    if (driver) await invoke(driver, "tolmira_leave_project", { projectId: PROJECT_ID }).catch(() => {});
    await app?.stop();
    await service?.close();
  });

  test("at 820 px the window follows the narrow rules", async () => {
    await waitForText(driver, "プロジェクトへ参加");
    let facts = await layout(driver);
    assert.ok(facts.width <= 820 && facts.width > 560, `viewport ${facts.width}`);
    // The join screen is one column: the panel sits below the intro, both full width.
    assert.ok(facts.joinPanel.top >= facts.joinIntro.bottom - 1, "join panel below the intro");
    assert.equal(Math.round(facts.joinPanel.width), facts.width);
    assertFits(facts, "join");
    await screenshot(driver, "studio-narrow-820-join");

    await joinOnly(driver, KEY);
    await waitForText(driver, PROJECT.name);
    facts = await layout(driver);
    assert.equal(Math.round(facts.nav.width), 64);
    assert.equal(facts.navLabel, "none");
    assert.equal(facts.navIcon, "16px");
    // The join button keeps its room beside the switcher.
    assert.ok(facts.joinAnother.width > 100 && facts.joinAnother.right <= facts.width, JSON.stringify(facts.joinAnother));
    assert.equal(facts.headerColumns, 3);
    assert.equal(facts.main.marginLeft, "64px");
    assert.equal(facts.statusColumns, 2);
    assertFits(facts, "home");
    await screenshot(driver, "studio-narrow-820-home");

    await openSection(driver, "下書き");
    await waitForText(driver, "SHARED DRAFTS");
    assertFits(await layout(driver), "drafts");
    await screenshot(driver, "studio-narrow-820-drafts");
    await button(driver, "＋ 新しい下書き").click();
    await waitForText(driver, "POST EDITOR");
    facts = await layout(driver);
    assert.equal(facts.platformColumns, 1);
    assertFits(facts, "editor");
    await screenshot(driver, "studio-narrow-820-editor");

    await button(driver, "一覧へ戻る").click();
    await button(driver, "内容を確認して投稿").click();
    await waitForText(driver, "FINAL CHECK");
    facts = await layout(driver);
    assert.equal(facts.modeColumns, 2, "the two modes stay side by side above 560 px");
    assert.ok(facts.dialogPanel.left >= 0 && facts.dialogPanel.right <= facts.width);
    await screenshot(driver, "studio-narrow-820-final-check");
    await button(driver, "戻る").click();

    await openSection(driver, "共有素材");
    await waitForText(driver, "店舗紹介.mp4");
    facts = await layout(driver);
    assert.equal(facts.materialColumns, 3);
    assertFits(facts, "materials");
    await screenshot(driver, "studio-narrow-820-materials");

    await openSection(driver, "分析");
    await waitForText(driver, "春の店舗ツアー");
    facts = await layout(driver);
    assert.equal(facts.analyticsColumns, 3);
    assertFits(facts, "analytics");
    await screenshot(driver, "studio-narrow-820-analytics");
  });

  test("at 560 px the same page follows the narrowest rules", async () => {
    await openNarrowFrame(driver, 560);
    try {
      await waitForText(driver, PROJECT.name);
      let facts = await layout(driver);
      assert.equal(facts.width, 560);
      assert.equal(facts.brand, "none");
      assert.equal(facts.headerColumns, 2);
      assert.equal(facts.main.padding, "118px 16px 60px");
      assert.equal(facts.statusColumns, 1);
      assertFits(facts, "home");
      await screenshot(driver, "studio-narrow-560-home");

      await openSection(driver, "下書き");
      await waitForText(driver, "SHARED DRAFTS");
      facts = await layout(driver);
      assert.ok(facts.headingAction.top >= facts.headingTitle.bottom - 1, "section heading stacked");
      assertFits(facts, "drafts");
      await screenshot(driver, "studio-narrow-560-drafts");
      await button(driver, "＋ 新しい下書き").click();
      await waitForText(driver, "POST EDITOR");
      assertFits(await layout(driver), "editor");
      await screenshot(driver, "studio-narrow-560-editor");
      // The media picker stacks its text above its button.
      const picker = await driver.executeScript(`const p = document.querySelector(".tolmira-media-picker");
        p.scrollIntoView({ block: "center" });
        return [p.querySelector(".tolmira-media-picker__text").getBoundingClientRect().bottom,
                p.querySelector("button").getBoundingClientRect().top];`);
      assert.ok(picker[1] >= picker[0], "media picker button below its text");
      await screenshot(driver, "studio-narrow-560-editor-media");
      await driver.executeScript("window.scrollTo(0, 0);");

      await button(driver, "一覧へ戻る").click();
      await button(driver, "内容を確認して投稿").click();
      await waitForText(driver, "FINAL CHECK");
      facts = await layout(driver);
      assert.equal(facts.modeColumns, 1);
      assert.equal(Math.round(facts.dialogPanel.width), 560 - 20);
      await screenshot(driver, "studio-narrow-560-final-check");
      await button(driver, "戻る").click();

      await openSection(driver, "共有素材");
      await waitForText(driver, "店舗紹介.mp4");
      facts = await layout(driver);
      assert.equal(facts.materialColumns, 2);
      assertFits(facts, "materials");
      await screenshot(driver, "studio-narrow-560-materials");

      await openSection(driver, "分析");
      await waitForText(driver, "春の店舗ツアー");
      facts = await layout(driver);
      assert.equal(facts.analyticsColumns, 1);
      assert.equal(facts.analyticsLastLine, "0px", "the box's border alone closes the last cell");
      assertFits(facts, "analytics");
      await screenshot(driver, "studio-narrow-560-analytics");

      // Leaving from home brings the join screen back, here at 560 px.
      await openSection(driver, "ホーム");
      const leave = await button(driver, "この端末をプロジェクトから退出");
      // Clicked from the page: WebDriver's pointer misses a button scrolled inside the frame.
      await driver.executeScript('arguments[0].scrollIntoView({ block: "center" }); arguments[0].click();', leave);
      // The frame has the engine's own confirm, not the window's native one.
      await driver.wait(async () => {
        try {
          await driver.switchTo().alert().accept();
          return true;
        } catch {
          return false;
        }
      }, 5000, "no confirmation to leave");
      // The join screen's own eyebrow: the workspace header names the join too.
      await waitForText(driver, "JOIN A PROJECT");
      facts = await layout(driver);
      assert.ok(facts.joinPanel.top >= facts.joinIntro.bottom - 1, "join panel below the intro");
      assertFits(facts, "join");
      await screenshot(driver, "studio-narrow-560-join");
    } finally {
      await driver.switchTo().defaultContent();
    }
  });
});
