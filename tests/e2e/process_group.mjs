// Ending a program started by hand in a process group of its own (`detached: true`), together with
// the web and network processes WebKit started for it, before its data folder is removed: a
// process still writing there would make the removal fail or leave files behind.

import { readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every process of the group that still exists (the program and the web and network processes
// WebKit started for it, which stay in the group of the program that leads it).
function groupMembers(group) {
  const members = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      // The fields after the command's closing parenthesis: state, parent, group, ...
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[2]) === group && fields[0] !== "Z") members.push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return members;
}

// Whether any process at all still has a file below the folder open or works inside it: a web
// process that left the group (a sandbox may start its own) would still show up here.
function folderInUse(folder) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/cwd`).startsWith(folder)) return true;
      for (const fd of readdirSync(`/proc/${entry}/fd`)) {
        if (readlinkSync(`/proc/${entry}/fd/${fd}`).startsWith(`${folder}/`)) return true;
      }
    } catch {
      // Gone meanwhile, or not ours to look at.
    }
  }
  return false;
}

// Ends the run's whole group and waits until none of its processes is left and nothing holds the
// data folder; only then is the folder removed.
export async function endRun(child, folder) {
  const signal = (name) => {
    try {
      process.kill(-child.pid, name);
    } catch {
      // The group has ended already.
    }
  };
  signal("SIGTERM");
  for (let waited = 0; groupMembers(child.pid).length > 0 || folderInUse(folder); waited += 20) {
    if (waited === 5000) signal("SIGKILL");
    if (waited > 20000) throw new Error(`the processes of ${folder} did not end`);
    await sleep(20);
  }
  rmSync(folder, { recursive: true, force: true });
}
