// Local media in the real window: the preview scope opens a root's `public` and `accounts` to the
// loopback media server, closes the previous root's for good, and the server answers only
// requests that carry its token and name its own Host.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, renameSync, rmSync, symlinkSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { invoke, programPid, screenshot, startApp, waitForPage } from "./harness.mjs";

const ffmpeg = (args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args], { stdio: ["ignore", "ignore", "pipe"] });

// A root as the library sees it: public/ and accounts/, an image in one, an H.264 clip in the other.
// The image name has a space and Japanese text, so the address must be encoded segment by segment.
function makeRoot(parent, name) {
  const root = path.join(parent, name);
  mkdirSync(path.join(root, "public"), { recursive: true });
  mkdirSync(path.join(root, "accounts", "acme"), { recursive: true });
  const image = path.join(root, "public", "表紙 1.png");
  const video = path.join(root, "accounts", "acme", "clip.mp4");
  ffmpeg(["-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", image]);
  ffmpeg(["-f", "lavfi", "-i", "testsrc=duration=4:size=160x120:rate=25", "-c:v", "libx264", "-pix_fmt", "yuv420p",
    "-movflags", "+faststart", video]);
  return { root, image, video };
}

// Loads an image in the page: its natural width, or 0 when the load failed.
const IMAGE_PROBE = `
  const done = arguments[arguments.length - 1];
  const img = new Image();
  img.onload = () => done(img.naturalWidth);
  img.onerror = () => done(0);
  img.src = window.__TOLMIRA__.convertFileSrc(arguments[0]) + "?n=" + Math.random();`;

// Plays a muted video that stays in the document, then seeks it to 3 s.
const VIDEO_PROBE = `
  const done = arguments[arguments.length - 1];
  const video = document.createElement("video");
  video.muted = true;
  video.style = "position:fixed;top:0;left:0;width:320px;height:240px;z-index:99999";
  document.body.appendChild(video);
  const timer = setTimeout(() => done({ error: "timeout", readyState: video.readyState }), 12000);
  const finish = (result) => { clearTimeout(timer); done(result); };
  video.onerror = () => finish({ error: "media error " + (video.error && video.error.code) });
  video.addEventListener("playing", () => {
    video.addEventListener("seeked", () => {
      video.pause();
      finish({ seeked: true, time: video.currentTime, width: video.videoWidth, duration: video.duration });
    }, { once: true });
    video.currentTime = 3;
  }, { once: true });
  video.src = window.__TOLMIRA__.convertFileSrc(arguments[0]);
  video.play().catch((e) => finish({ error: "play: " + e }));`;

// The status of a fetch from the page, or the failure text.
const FETCH_STATUS = `
  const done = arguments[arguments.length - 1];
  fetch(arguments[0], { cache: "no-store" }).then((r) => done(r.status), (e) => done(String(e)));`;

function requestWithHost(url, host) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const request = http.request(
      { host: "127.0.0.1", port: target.port, path: target.pathname, method: "GET", headers: { Host: host }, timeout: 5000 },
      (response) => {
        response.resume();
        response.on("end", () => resolve(response.statusCode));
      },
    );
    request.on("timeout", () => request.destroy(new Error("timed out")));
    request.on("error", reject);
    request.end();
  });
}

describe("local media through the preview scope", () => {
  let app;
  let driver;
  let parent;
  let a;
  let b;

  const openRoot = (root) => invoke(driver, "plugin:automation|open_preview_root", { root });
  const imageWidth = (file) => driver.executeAsyncScript(IMAGE_PROBE, file);
  const playAndSeek = (file) => driver.executeAsyncScript(VIDEO_PROBE, file);
  const mediaUrl = (file) => driver.executeScript("return window.__TOLMIRA__.convertFileSrc(arguments[0])", file);

  before(async () => {
    parent = mkdtempSync(path.join(os.tmpdir(), "tolmira-media-"));
    a = makeRoot(parent, "root-a");
    b = makeRoot(parent, "root-b");
    app = await startApp();
    driver = app.driver;
    await waitForPage(driver);
  });
  after(async () => {
    await app?.stop();
    if (parent) rmSync(parent, { recursive: true, force: true });
  });

  test("nothing is served before a root is opened", async () => {
    assert.equal(await imageWidth(a.image), 0);
    assert.equal(await driver.executeAsyncScript(FETCH_STATUS, await mediaUrl(a.image)), 403);
  });

  test("an open root's image loads and its H.264 video plays and seeks", async () => {
    assert.deepEqual(await openRoot(a.root), { ok: true, value: null });
    // Opening the same root again changes nothing.
    assert.deepEqual(await openRoot(a.root), { ok: true, value: null });
    assert.equal(await imageWidth(a.image), 160);
    const played = await playAndSeek(a.video);
    assert.equal(played.seeked, true, JSON.stringify(played));
    assert.ok(Math.abs(played.time - 3) < 0.5, JSON.stringify(played));
    assert.equal(played.width, 160);
    await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      document.body.insertAdjacentHTML("beforeend", '<img id="media-shot" style="position:fixed;top:0;left:340px;z-index:99999">');
      const img = document.getElementById("media-shot");
      img.onload = img.onerror = () => setTimeout(done, 500);
      img.src = window.__TOLMIRA__.convertFileSrc(arguments[0]);`, a.image);
    await screenshot(driver, "media-root-a");
  });

  test("a second root closes the first for good", async () => {
    assert.deepEqual(await openRoot(b.root), { ok: true, value: null });
    assert.equal(await imageWidth(a.image), 0);
    assert.equal(await driver.executeAsyncScript(FETCH_STATUS, await mediaUrl(a.video)), 403);
    assert.equal(await imageWidth(b.image), 160);
    assert.equal((await playAndSeek(b.video)).seeked, true);

    const again = await openRoot(a.root);
    assert.deepEqual(again, {
      ok: false,
      error: {
        code: "preview_scope_restart_required",
        message:
          "この素材ライブラリのプレビューは、このアプリの実行中に停止済みです。再度選択するにはアプリを再起動してください。",
        path: path.join(realpathSync(a.root), "public"),
      },
    });
    // The failed request left B open and A closed.
    assert.equal(await imageWidth(b.image), 160);
    assert.equal(await imageWidth(a.image), 0);
  });

  test("a link put in place of an open directory widens nothing", async () => {
    // The attack: `public` of the open root swapped for a link to "/" after it was opened.
    const real = path.join(b.root, "public-real");
    renameSync(path.join(b.root, "public"), real);
    symlinkSync("/", path.join(b.root, "public"));
    try {
      const passwd = await mediaUrl(path.join(b.root, "public", "etc", "passwd"));
      const read = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         fetch(arguments[0], { cache: "no-store" }).then(async (r) => done([r.status, (await r.text()).includes("root:")]),
                                                        (e) => done([String(e), false]));`,
        passwd,
      );
      assert.deepEqual(read, [403, false]);
      assert.equal(await imageWidth(path.join(real, "表紙 1.png")), 0);
    } finally {
      rmSync(path.join(b.root, "public"));
      renameSync(real, path.join(b.root, "public"));
    }
    assert.equal(await imageWidth(b.image), 160);
  });

  test("requests without the token or naming another host are refused", async () => {
    const good = new URL(await mediaUrl(b.image));
    const [, token, ...rest] = good.pathname.split("/");
    assert.match(token, /^[0-9a-f]{64}$/);
    const statuses = await Promise.all(
      [good.href, `${good.origin}/${rest.join("/")}`, `${good.origin}/${"0".repeat(64)}/${rest.join("/")}`].map((u) =>
        driver.executeAsyncScript(FETCH_STATUS, u),
      ),
    );
    assert.deepEqual(statuses, [200, 404, 404]);
    const xhr = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const request = new XMLHttpRequest();
       request.open("GET", arguments[0]);
       request.onloadend = () => done(request.status);
       request.send();`,
      `${good.origin}/${rest.join("/")}`,
    );
    assert.equal(xhr, 404);

    assert.equal(await requestWithHost(good.href, good.host), 200);
    assert.equal(await requestWithHost(good.href, "evil.example"), 403);
    assert.equal(await requestWithHost(good.href, `evil.example:${good.port}`), 403);
  });
});

// The attack: any local process opens more half-sent requests than the program has descriptors
// for (the program starts with the common soft limit of 1,024). The server lets in a bounded
// number, shuts the rest out at once and the slow ones once their head is overdue; the window
// keeps working throughout and media are served again afterwards.
describe("a flood of half-sent media requests", () => {
  let app;
  let driver;
  let parent;
  let root;
  const flood = [];

  before(async () => {
    parent = mkdtempSync(path.join(os.tmpdir(), "tolmira-flood-"));
    root = makeRoot(parent, "root");
    app = await startApp({ openFiles: 1024 });
    driver = app.driver;
    await waitForPage(driver);
  });
  after(async () => {
    for (const socket of flood) socket.destroy();
    await app?.stop();
    if (parent) rmSync(parent, { recursive: true, force: true });
  });

  test("raises its open-file limit, bounds the connections and serves media again", async () => {
    const pid = programPid(app);
    assert.ok(pid, "the program's process");
    const limits = readFileSync(`/proc/${pid}/limits`, "utf8").split("\n").find((line) => line.startsWith("Max open files"));
    const [soft, hard] = limits.trim().split(/\s+/).slice(3, 5);
    assert.equal(soft, hard, limits);

    assert.deepEqual(await invoke(driver, "plugin:automation|open_preview_root", { root: root.root }), { ok: true, value: null });
    const imageWidth = (file) => driver.executeAsyncScript(IMAGE_PROBE, file);
    assert.equal(await imageWidth(root.image), 160);
    const url = new URL(await driver.executeScript("return window.__TOLMIRA__.convertFileSrc(arguments[0])", root.image));

    const head = `GET ${url.pathname} HTTP/1.1\r\nHost: ${url.host}\r\nX-Slow: `;
    let closed = 0;
    for (let i = 0; i < 1100; i++) {
      const socket = net.connect(Number(url.port), "127.0.0.1");
      socket.on("error", () => {});
      socket.on("close", () => closed++);
      socket.on("connect", () => socket.write(head));
      flood.push(socket);
    }
    // The window answers while the flood is held.
    assert.deepEqual(await invoke(driver, "plugin:app|name"), { ok: true, value: "TOLMIRA Studio" });
    // The surplus is shut out at once; the ones let in (at most 64) once their head is overdue.
    const deadline = Date.now() + 40000;
    while (closed < flood.length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 250));
    assert.equal(closed, flood.length, "every flood connection closed by the server");
    assert.ok(existsSync(`/proc/${pid}`), "the program still runs");

    assert.equal(await imageWidth(root.image), 160);
    assert.deepEqual(await invoke(driver, "plugin:app|name"), { ok: true, value: "TOLMIRA Studio" });
    await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      document.body.insertAdjacentHTML("beforeend", '<img id="flood-shot" style="position:fixed;top:0;left:0;z-index:99999">');
      const img = document.getElementById("flood-shot");
      img.onload = img.onerror = () => setTimeout(done, 300);
      img.src = window.__TOLMIRA__.convertFileSrc(arguments[0]);`, root.image);
    await screenshot(driver, "media-after-flood");
  });
});
