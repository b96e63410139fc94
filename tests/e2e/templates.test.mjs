// The template-editor window in the real program against the loopback fake orchestrator: the
// account comes from a fixture root, the teacher source panel follows the orchestrator's version
// through an approval, and the pipeline graph's drawer saves a stage prompt.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { screenshot } from "./harness.mjs";
import { openTemplateEditor } from "./template-editor-support.mjs";

const TOKEN = "e2e-template-token";

function fixtureRoot() {
  const root = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tolmira-templates-")));
  const write = (relative, value) => {
    const file = path.join(root, relative);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, typeof value === "string" ? value : JSON.stringify(value));
  };
  mkdirSync(path.join(root, "public"), { recursive: true });
  write("public/catalog.json", "[]");
  write("accounts/catalog.json", {
    accounts: [
      {
        slug: "norbia",
        displayName: "NORBIA STUDIO",
        status: "active",
        icon: "N",
        enabledAssetTypes: ["image"],
        appConfig: "accounts/norbia/app.json",
      },
    ],
  });
  write("accounts/norbia/app.json", { schemaVersion: 1, tabs: { script: { enabled: true }, insights: { enabled: false } } });
  return root;
}

function version(status) {
  return {
    id: "tv-7",
    versionNumber: 7,
    status,
    accountType: "B",
    lastUpdatedBy: "mika",
    updatedAt: "2026-05-03T05:05:00Z",
    teacherVideoSources: [{ url: "https://video.example/main", role: "main" }],
    analysisError: "",
  };
}

describe("the template-editor window", () => {
  let editor;
  let fake;
  let driver;
  let root;
  let status = "ready_for_review";

  const text = () => driver.executeScript(`return document.getElementById("root").innerText`);
  const waitForText = (wanted, timeoutMs = 20000) =>
    driver.wait(async () => (await text()).includes(wanted), timeoutMs, `the window never showed ${wanted}`);
  const clickButton = (label) =>
    driver.executeScript(
      `const wanted = arguments[0];
       const button = [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === wanted);
       if (!button) return false;
       button.click();
       return true;`,
      label,
    );

  before(async () => {
    root = fixtureRoot();
    editor = await openTemplateEditor({
      root,
      account: "norbia",
      token: TOKEN,
      answer(fake) {
        fake.answer("GET", "/v1/accounts/norbia/template", () => ({
          status: 200,
          json: { activeVersionId: status === "approved" ? "tv-7" : "", latestVersion: version(status) },
        }));
        fake.answer("POST", "/v1/template-versions/tv-7/approve", () => {
          status = "approved";
          return { status: 200, json: { ok: true } };
        });
        fake.answer("POST", "/v1/accounts/norbia/template/teacher-video/url-imports", { status: 202, json: { templateVersionId: "tv-8" } });
        fake.answer("GET", "/v1/template-versions/tv-7/prompts", {
          status: 200,
          json: { prompts: [{ id: "r2", stageId: "script", revisionNumber: 2, systemPrompt: "原稿の基準", mcpConnectors: [] }] },
        });
        fake.answer("PUT", "/v1/template-versions/tv-7/prompts/script", (request) => ({
          status: 200,
          json: { id: "r3", stageId: "script", revisionNumber: 3, ...JSON.parse(request.body.toString("utf8")) },
        }));
      },
    });
    ({ fake, driver } = editor);
  });
  after(async () => {
    await editor?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });


  test("shows the account, the orchestrator's version and approves it", async () => {
    await waitForText("NORBIA STUDIO");
    await waitForText("v7 · 承認待ち");
    assert.match(await text(), /教師動画 1本 （メイン1・サブ0）/);
    await screenshot(driver, "template-editor-review");
    assert.equal(await clickButton("この版を承認して稼働"), true);
    await waitForText("v7 · 承認済み");
    const approval = fake.requests.find((request) => request.method === "POST" && request.path === "/v1/template-versions/tv-7/approve");
    assert.ok(approval, "the approval never reached the orchestrator");
    assert.ok(approval.headers.some(([name, value]) => name.toLowerCase() === "authorization" && value === `Bearer ${TOKEN}`));
    assert.ok((await text()).includes("同じ教師動画を音声込みで再分析"));
    // Type B with the script tab on: both sections.
    assert.ok((await text()).includes("台本・撮影指示"));
  });

  test("refuses bad import addresses before anything is sent, then imports the rows", async () => {
    const typeInto = async (label, value) => {
      const field = await driver.findElement(By.css(`input[aria-label="${label}"]`));
      await field.clear();
      await field.sendKeys(value);
    };
    const imports = () => fake.requests.filter((request) => request.path.endsWith("/teacher-video/url-imports"));
    assert.equal(await clickButton("URLから取り込む"), true);
    await waitForText("動画URLをまとめて取り込む");
    await typeInto("教師動画URL 1", "ftp://video.example/main.mp4");
    assert.equal(await clickButton("1本を取得して分析"), true);
    await waitForText("http:// または https:// で始まる動画URLを入力してください。");
    await typeInto("教師動画URL 1", "https://video.example/watch?v=1");
    assert.equal(await clickButton("URLを追加"), true);
    await typeInto("教師動画URL 2", "https://video.example/watch?v=1#t=30");
    assert.equal(await clickButton("2本を取得して分析"), true);
    await waitForText("同じ動画URLが重複しています。");
    await screenshot(driver, "template-editor-url-import");
    assert.equal(imports().length, 0, "a refused import reached the orchestrator");
    await typeInto("教師動画URL 2", "https://video.example/watch?v=2");
    assert.equal(await clickButton("2本を取得して分析"), true);
    await driver.wait(async () => imports().length === 1, 20000, "the import never reached the orchestrator");
    assert.deepEqual(JSON.parse(imports()[0].body.toString("utf8")), {
      accountType: "B",
      sources: [
        { url: "https://video.example/watch?v=1", role: "main" },
        { url: "https://video.example/watch?v=2", role: "sub" },
      ],
    });
    // The panel closes once the import has started.
    await driver.wait(async () => !(await text()).includes("動画URLをまとめて取り込む"), 20000, "the import panel stayed open");
  });

  test("draws the pipeline graph and saves a stage prompt from its drawer", async () => {
    // The editor chunk loads lazily; its view tabs arrive with it.
    await driver.wait(async () => clickButton("GENERATION PIPELINE生成パイプライン"), 30000, "the editor never showed its pipeline tab");
    await driver.wait(
      async () => driver.executeScript(`return document.querySelectorAll(".react-flow__node").length > 0 && document.querySelectorAll(".react-flow__edge").length > 0`),
      20000,
      "the graph never rendered",
    );
    const edges = await driver.executeScript(`return [...document.querySelectorAll(".react-flow__edge path")].map((p) => p.getAttribute("marker-end") ?? "").filter(Boolean).length`);
    assert.ok(edges > 0, "the edges carry no arrow");
    await screenshot(driver, "template-editor-pipeline");
    assert.equal(await clickButton("AI原稿・撮影指示の詳細を開く"), true);
    await driver.findElement(By.css('[role="dialog"]'));
    await waitForText("revision 2");
    const promptId = await driver.executeScript(
      `return [...document.querySelectorAll('[role="dialog"] label')].find((label) => label.textContent.trim() === "LLMへの指示")?.htmlFor ?? ""`,
    );
    const prompt = await driver.findElement(By.id(promptId));
    assert.equal(await prompt.getAttribute("value"), "原稿の基準");
    await prompt.clear();
    await prompt.sendKeys("原稿の新しい基準");
    await driver.executeScript(
      `const box = [...document.querySelectorAll('[role="dialog"] label')].find((label) => label.textContent.includes("WebSearch"))?.querySelector("input");
       box?.click();`,
    );
    await screenshot(driver, "template-editor-drawer");
    assert.equal(await clickButton("新しい改訂として保存"), true);
    await waitForText("改訂 3 を保存しました。");
    await waitForText("revision 3");
    const saved = fake.requests.find((request) => request.method === "PUT" && request.path === "/v1/template-versions/tv-7/prompts/script");
    assert.ok(saved, "the prompt never reached the orchestrator");
    assert.deepEqual(JSON.parse(saved.body.toString("utf8")), { systemPrompt: "原稿の新しい基準", mcpConnectors: ["web-search"] });
  });
});
