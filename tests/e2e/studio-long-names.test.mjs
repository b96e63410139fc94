// Names from the project service in the real window: a project name and a draft title of 2^20
// characters with a direction override near their start are drawn cut at 200 code points while the
// record keeps them whole, and every section answers within a second; a shared file named
// "x\u202Egpj.exe" is shown with its override as a mark, in its own order. Screenshots land in
// tests/e2e/artifacts/studio-long-names-*.png. Run inside scripts/with-test-session.sh, one studio
// file at a time: the studio files share the session's keyring.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { invoke, screenshot, waitForPage } from "./harness.mjs";
import { draftPost, needsTestSession, pageRoundTrip, startJoinedStudio } from "./studio-support.mjs";

const KEY = "LONG-2026-NAME-TEST";
const PROJECT_ID = "project-long-name";
const HUGE = 2 ** 20;
const PROJECT_NAME = `P\u202e${"春".repeat(HUGE - 2)}`;
const DRAFT_TITLE = `D\u202e${"案".repeat(HUGE - 2)}`;
const FILE_NAME = "x\u202egpj.exe";
// What a view draws of such a name: its first 199 code points and "…".
const shownOf = (name) => `${[...name.slice(0, 400)].slice(0, 199).join("")}…`;
// The page's work for one section switch; a second is what the user may wait.
const ANSWER_MS = 1000;

describe("long names and direction controls from the project service", needsTestSession, () => {
  let studio;
  let driver;

  before(async () => {
    studio = await startJoinedStudio({
      key: KEY,
      projectId: PROJECT_ID,
      serviceOptions: {
        projects: { [PROJECT_ID]: { name: PROJECT_NAME, description: `説明\u202e` } },
        platforms: [{ platform: "facebook", connection_status: "ready" }],
        lifetimeMs: 300_000,
      },
    });
    driver = studio.driver;
    studio.service.posts.set(PROJECT_ID, [draftPost("p1", { title: DRAFT_TITLE })]);
    studio.service.addMedia({ projectId: PROJECT_ID, id: "m1", fileName: FILE_NAME, contentType: "application/octet-stream", bytes: Buffer.from("MZ") });
  });

  after(async () => {
    await studio?.stop();
  });

  test("a project name of 2^20 characters with an override is drawn cut, kept whole, and every section answers within a second", async (t) => {
    await driver.navigate().refresh();
    await waitForPage(driver);
    // Measured from the page's own start: before the name was bounded this took over a minute.
    const shownAfter = await driver.wait(
      () => driver.executeScript(`return document.querySelector(".tolmira-studio__title") ? performance.now() : null;`),
      30000,
      "the studio never showed the project",
    );
    t.diagnostic(`project shown ${Math.round(shownAfter)} ms after the page started`);
    assert.ok(shownAfter < 10000, `the project was shown ${Math.round(shownAfter)} ms after the page started`);

    const sessions = await invoke(driver, "tolmira_project_sessions");
    assert.equal(sessions.value.find((session) => session.projectId === PROJECT_ID)?.project?.name, PROJECT_NAME, "the record keeps the whole name");
    const drawn = await driver.executeScript(`return {
      title: document.querySelector(".tolmira-studio__title").textContent,
      titleIsolate: document.querySelector(".tolmira-studio__title > bdi")?.textContent,
      option: document.querySelector(".tolmira-project-switcher select").selectedOptions[0].textContent,
      shown: document.querySelector(".tolmira-project-switcher__shown").textContent,
      shownIsolated: getComputedStyle(document.querySelector(".tolmira-project-switcher__shown")).unicodeBidi,
    };`);
    const shown = shownOf(PROJECT_NAME);
    assert.deepEqual(drawn, { title: shown, titleIsolate: shown, option: shown, shown, shownIsolated: "isolate" });
    await screenshot(driver, "studio-long-names-home");

    const sections = [
      ["下書き", ".tolmira-post-list__title"],
      ["投稿予定", ".tolmira-post-list"],
      ["共有素材", ".tolmira-materials__row"],
      ["分析", ".tolmira-analytics"],
      ["ホーム", ".tolmira-studio__title"],
    ];
    for (const [label, ready] of sections) {
      const ms = await pageRoundTrip(driver, `nav button[aria-label="${label}"]`, ready);
      t.diagnostic(`${label}: ${Math.round(ms)} ms`);
      assert.ok(ms < ANSWER_MS, `${label} answered after ${Math.round(ms)} ms`);
    }
  });

  test("a draft title of 2^20 characters is drawn cut in the list", async () => {
    await pageRoundTrip(driver, `nav button[aria-label="下書き"]`, ".tolmira-post-list__title");
    const title = await driver.executeScript(`return document.querySelector(".tolmira-post-list__title > bdi").textContent;`);
    assert.equal(title, shownOf(DRAFT_TITLE));
    await screenshot(driver, "studio-long-names-drafts");
  });

  test("a shared file named with an override shows the override as a mark, in the name's own order", async () => {
    await pageRoundTrip(driver, `nav button[aria-label="共有素材"]`, ".tolmira-materials__row");
    const name = await driver.executeScript(`
      const name = document.querySelector(".tolmira-materials__name");
      // Each character's place on the line, left to right as drawn.
      const places = [];
      const walker = document.createTreeWalker(name, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.data.length; i += 1) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          places.push([node.data[i], range.getClientRects()[0].left]);
        }
      }
      return {
        text: name.textContent,
        title: name.title,
        mark: name.querySelector(".direction-mark")?.textContent,
        drawn: places.sort((a, b) => a[1] - b[1]).map(([character]) => character).join(""),
      };`);
    assert.deepEqual(name, { text: "x[RLO]gpj.exe", title: "\u2068x[RLO]gpj.exe\u2069", mark: "[RLO]", drawn: "x[RLO]gpj.exe" });
    await screenshot(driver, "studio-long-names-materials");
  });
});
