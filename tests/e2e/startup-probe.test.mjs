// The start-up probe of the automation build, as the start-up benchmark uses it: started by hand
// with TOLMIRA_STARTUP_PROBE, the program prints "first-render" with the page's timing only once
// its window shows the frame the page reported, and the picture it keeps of that moment
// (TOLMIRA_STARTUP_PROBE_PICTURE) is the workspace's interface, not the empty page behind it.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { inflateSync } from "node:zlib";
import { artifactsDir, binary, startXvfb } from "./harness.mjs";
import { endRun } from "./process_group.mjs";

function paeth(left, up, corner) {
  const guess = left + up - corner;
  const [a, b, c] = [Math.abs(guess - left), Math.abs(guess - up), Math.abs(guess - corner)];
  if (a <= b && a <= c) return left;
  return b <= c ? up : corner;
}

// The RGB(A) rows of a PNG of 8-bit colour, with the row filters undone.
function decodePng(bytes) {
  assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG");
  let offset = 8;
  let header;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.subarray(offset + 4, offset + 8).toString("latin1");
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9] };
    if (type === "IDAT") data.push(body);
    offset += 12 + length;
  }
  assert.equal(header.depth, 8);
  const channels = { 2: 3, 6: 4 }[header.colour];
  assert.ok(channels, `colour type ${header.colour}`);
  const raw = inflateSync(Buffer.concat(data));
  const stride = header.width * channels;
  const pixels = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)];
    const predict = [
      () => 0,
      (left) => left,
      (left, up) => up,
      (left, up) => (left + up) >> 1,
      paeth,
    ][filter];
    assert.ok(predict, `row filter ${filter}`);
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const corner = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      pixels[y * stride + x] = (row[x] + predict(left, up, corner)) & 0xff;
    }
  }
  return { ...header, channels, pixels };
}

// Text is drawn with smoothed edges, so a frame with words in it holds many shades; the empty page
// (a plain colour or the grid of the library's bench) holds a handful.
function shadesOf({ width, height, channels, pixels }) {
  const shades = new Set();
  for (let i = 0; i < width * height; i++) {
    const at = i * channels;
    shades.add((pixels[at] << 16) | (pixels[at + 1] << 8) | pixels[at + 2]);
  }
  return shades.size;
}

async function firstRender(workspace, picture) {
  const data = mkdtempSync(path.join(os.tmpdir(), "tolmira-probe-"));
  const env = {
    ...process.env,
    TOLMIRA_STARTUP_PROBE: "1",
    TOLMIRA_STARTUP_PROBE_PICTURE: picture,
    TOLMIRA_AUTOMATION_WORKSPACE: workspace,
    XDG_DATA_HOME: data,
    XDG_CACHE_HOME: data,
    XDG_CONFIG_HOME: data,
  };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const child = spawn(binary, [], { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
  let out = "";
  let err = "";
  child.stderr.on("data", (chunk) => (err += chunk));
  try {
    return await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no first render within 60 s\n${err}`)), 60000);
      child.stdout.on("data", (chunk) => {
        out += chunk;
        const line = /first-render (.*)\n/.exec(out);
        if (line) {
          clearTimeout(timer);
          resolve(JSON.parse(line[1]));
        }
      });
      child.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`the program ended (${code}) before its first render\n${err}`));
      });
    });
  } finally {
    await endRun(child, data);
  }
}

test("the probe reports each workspace's first frame once the window shows it", async (t) => {
  let xvfb;
  if (!process.env.DISPLAY) {
    xvfb = await startXvfb();
    process.env.DISPLAY = xvfb.display;
  }
  t.after(() => xvfb?.process.kill());
  mkdirSync(artifactsDir, { recursive: true });
  for (const workspace of ["studio", "library"]) {
    const picture = path.join(artifactsDir, `startup-first-frame-${workspace}.png`);
    rmSync(picture, { force: true });
    const timing = await firstRender(workspace, picture);
    // The page's own steps come in order: the interface goes in, a rendering update draws it, the
    // frame is made; then the window is watched until it shows something new.
    assert.ok(timing.shown <= timing.update && timing.update <= timing.frame, JSON.stringify(timing));
    assert.equal(typeof timing.screen?.changed, "boolean", JSON.stringify(timing));
    assert.ok(timing.screen.waited >= 0, JSON.stringify(timing));
    // The program's own steps before the page, on the wall clock the page's clock starts from:
    // each reached, in order, and the window there before the frame its page drew.
    const { entered, toolkit, webContext, window } = timing.native ?? {};
    assert.ok(0 < entered && entered <= toolkit && toolkit <= webContext && webContext <= window, JSON.stringify(timing));
    assert.ok(window < timing.origin + timing.frame, JSON.stringify(timing));
    const image = decodePng(readFileSync(picture));
    assert.deepEqual([image.width, image.height], [1280, 820]);
    const shades = shadesOf(image);
    assert.ok(shades > 40, `${workspace}: the first frame on the screen has ${shades} shades (${picture})`);
  }
});
