// The page's fetches from the loopback media server while a stranger tries to lock it out
// (tests/e2e/media_lockout_attack.mjs: 80 connections asking without the token every 3 s and
// 200 idle ones, all reconnecting when cut). Prints, without and then during the attack, the
// median and the slowest time of a picture loaded afresh and of a relayed answer of 300 KB whose
// byte list the page fetches from the server, their ratios, how busy the program's main thread was
// and how many stranger connections the server cut a second. Needs a display and the test
// session's keyring:
//   scripts/with-test-session.sh xvfb-run -a -s "-screen 0 1280x900x24" node tests/e2e/bench/media_lockout.mjs [rounds]

import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { invoke, programPid, startApp, waitForPage } from "../harness.mjs";
import { BYTE_LIST_LOAD, IMAGE_LOAD, startLockoutAttack } from "../media_lockout_attack.mjs";
import { startProjectService } from "../../fakes/project_service.mjs";
import { joinOnly } from "../studio-support.mjs";

const rounds = Number(process.argv[2] ?? 15);
const KEY = "BNCH-2026-LOCK-OUTS";
const PROJECT_ID = "project-lockout-bench";
const ticks = 100; // clock ticks a second (getconf CLK_TCK on Linux)

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// The main thread's processor time so far, in seconds.
const mainThreadSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / ticks;
};

const parent = mkdtempSync(path.join(os.tmpdir(), "tolmira-lockout-bench-"));
mkdirSync(path.join(parent, "public"), { recursive: true });
mkdirSync(path.join(parent, "accounts"), { recursive: true });
const image = path.join(parent, "public", "cover.png");
execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", image]);
const answer = Buffer.alloc(300_000, 0x5a);
const service = await startProjectService({ keys: { [KEY]: PROJECT_ID }, acceptAnyKey: false, lifetimeMs: 900_000 });
const app = await startApp({ env: { TOLMIRA_PROJECT_API_ORIGIN: service.origin } });
const { driver } = app;
let attack;
try {
  await waitForPage(driver);
  await joinOnly(driver, KEY);
  await invoke(driver, "plugin:automation|open_preview_root", { root: parent });
  const pid = programPid(app);

  const timed = async (load) => {
    const start = process.hrtime.bigint();
    const result = await load();
    return { ms: Number(process.hrtime.bigint() - start) / 1e6, result };
  };
  const measure = async () => {
    const pictures = [];
    const lists = [];
    let failed = 0;
    for (let i = 0; i < rounds; i++) {
      const picture = await timed(() => driver.executeAsyncScript(IMAGE_LOAD, image));
      if (picture.result === 640) pictures.push(picture.ms);
      else failed++;
      service.script({ method: "GET", path: "/v1/student/lockout", status: 200, body: answer });
      const list = await timed(() => driver.executeAsyncScript(BYTE_LIST_LOAD, PROJECT_ID));
      if (list.result.ok && list.result.length === answer.length) lists.push(list.ms);
      else failed++;
    }
    return { pictures, lists, failed };
  };
  const line = (name, values) =>
    values.length === 0 ? `${name}: none loaded` : `${name}: median ${median(values).toFixed(1)} ms, slowest ${Math.max(...values).toFixed(1)} ms`;

  await measure(); // warm-up
  const quietCpu = mainThreadSeconds(pid);
  const quietStart = Date.now();
  const quiet = await measure();
  const quietBusy = (mainThreadSeconds(pid) - quietCpu) / ((Date.now() - quietStart) / 1000);

  const url = new URL(await driver.executeScript("return window.__TOLMIRA__.convertFileSrc(arguments[0])", image));
  attack = startLockoutAttack(Number(url.port), url.host);
  await driver.sleep(12_000);
  const cutBefore = attack.counts().cut;
  const attackCpu = mainThreadSeconds(pid);
  const attackStart = Date.now();
  const attacked = await measure();
  const seconds = (Date.now() - attackStart) / 1000;
  const attackBusy = (mainThreadSeconds(pid) - attackCpu) / seconds;
  const counts = await attack.stop();
  attack = undefined;

  console.log(`# media server under a lock-out attack, ${rounds} rounds each; load ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  console.log(`without the attack: ${line("picture", quiet.pictures)}; ${line("byte list", quiet.lists)}; failed ${quiet.failed}; main thread ${(quietBusy * 100).toFixed(0)} % busy`);
  console.log(`during the attack:  ${line("picture", attacked.pictures)}; ${line("byte list", attacked.lists)}; failed ${attacked.failed}; main thread ${(attackBusy * 100).toFixed(0)} % busy`);
  if (quiet.pictures.length && attacked.pictures.length && quiet.lists.length && attacked.lists.length) {
    console.log(`ratio during/without (medians): picture ${(median(attacked.pictures) / median(quiet.pictures)).toFixed(2)}x, byte list ${(median(attacked.lists) / median(quiet.lists)).toFixed(2)}x`);
  }
  console.log(`stranger connections cut: ${((counts.cut - cutBefore) / seconds).toFixed(0)} a second (${counts.cut} in all, ${counts.answers} refusals answered)`);
} finally {
  await attack?.stop();
  await invoke(driver, "tolmira_leave_project", { projectId: PROJECT_ID }).catch(() => {});
  await app.stop();
  await service.close();
  rmSync(parent, { recursive: true, force: true });
}
