// The page keeps its media while a stranger on the machine tries to lock it out of the loopback
// media server: connections that ask without the token every 3 s and reconnect when cut, and
// idle ones that reconnect at once. Pictures and the byte lists of bridge answers (which the
// page fetches from the same server) still load while the attack runs, through real sockets
// against the automation build. Run inside scripts/with-test-session.sh (the byte lists come
// from the project relay, which needs a joined project in the session's keyring).

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { invoke, startApp, waitForPage } from "./harness.mjs";
import { BYTE_LIST_LOAD, IMAGE_LOAD, startLockoutAttack } from "./media_lockout_attack.mjs";
import { startProjectService } from "../fakes/project_service.mjs";
import { joinOnly, needsTestSession } from "./studio-support.mjs";

const KEY = "LOCK-2026-OUTS-IDER";
const PROJECT_ID = "project-lockout";

describe("a stranger trying to lock the page out of the media server", needsTestSession, () => {
  let service;
  let app;
  let driver;
  let parent;
  let image;
  let attack;
  const answer = Buffer.alloc(300_000, 0x5a);

  before(async () => {
    parent = mkdtempSync(path.join(os.tmpdir(), "tolmira-lockout-"));
    mkdirSync(path.join(parent, "public"), { recursive: true });
    mkdirSync(path.join(parent, "accounts"), { recursive: true });
    image = path.join(parent, "public", "cover.png");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", image]);
    service = await startProjectService({ keys: { [KEY]: PROJECT_ID }, acceptAnyKey: false, lifetimeMs: 300_000 });
    app = await startApp({ env: { TOLMIRA_PROJECT_API_ORIGIN: service.origin } });
    driver = app.driver;
    await waitForPage(driver);
    await joinOnly(driver, KEY);
    assert.deepEqual(await invoke(driver, "plugin:automation|open_preview_root", { root: parent }), { ok: true, value: null });
  });
  after(async () => {
    await attack?.stop();
    if (driver) await invoke(driver, "tolmira_leave_project", { projectId: PROJECT_ID }).catch(() => {});
    await app?.stop();
    await service?.close();
    if (parent) rmSync(parent, { recursive: true, force: true });
  });

  const loadImage = () => driver.executeAsyncScript(IMAGE_LOAD, image);
  const loadByteList = () => {
    service.script({ method: "GET", path: "/v1/student/lockout", status: 200, body: answer });
    return driver.executeAsyncScript(BYTE_LIST_LOAD, PROJECT_ID);
  };

  test("pictures and byte lists keep loading while the attack runs", async () => {
    assert.equal(await loadImage(), 160);
    assert.deepEqual(await loadByteList(), { ok: true, length: answer.length });

    const url = new URL(await driver.executeScript("return window.__TOLMIRA__.convertFileSrc(arguments[0])", image));
    attack = startLockoutAttack(Number(url.port), url.host);
    // The attack costs the program's main thread much of its time, so a load may take seconds
    // (tests/e2e/bench/media_lockout.mjs prints how long); what counts here is that it loads.
    await driver.manage().setTimeouts({ script: 60_000 });
    // Past the point where the page used to be locked out: the first places held by strangers
    // did not go before their 10 s of idling, and every one then went to another stranger.
    await driver.sleep(12_000);
    for (let round = 0; round < 8; round++) {
      assert.equal(await loadImage(), 160, `the picture, round ${round}`);
      assert.deepEqual(await loadByteList(), { ok: true, length: answer.length }, `the byte list, round ${round}`);
      await driver.sleep(1_000);
    }
    assert.deepEqual(await invoke(driver, "plugin:app|name"), { ok: true, value: "TOLMIRA Studio" });
    const counts = await attack.stop();
    attack = undefined;
    // The attack was real: the server went on cutting strangers and answering their requests.
    assert.ok(counts.cut > 280, JSON.stringify(counts));
    assert.ok(counts.answers > 0, JSON.stringify(counts));

    assert.equal(await loadImage(), 160);
  });
});
