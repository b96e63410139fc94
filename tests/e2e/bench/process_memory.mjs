// A process's memory as the kernel reports it, for the benchmarks.

import { readdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";

// A field of /proc/PID/status given in kB ("VmRSS", "VmHWM"), in bytes.
export function memoryOf(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith(`${field}:`));
  return Number(line.split(/\s+/)[1]) * 1024;
}

// Forgets the peak so far: from now on VmHWM is the peak of what follows.
export function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, "5");
}

// A field of /proc/PID/smaps_rollup given in kB ("Pss", the proportional set size: the process's
// private pages and its share of the pages it shares; "Anonymous", the pages of no file, which is
// what WebKit's memory pressure handler weighs), in bytes.
export function rollupOf(pid, field) {
  const line = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").split("\n").find((l) => l.startsWith(`${field}:`));
  return Number(line.split(/\s+/)[1]) * 1024;
}

// The processor time a process has used so far, user and system, in seconds (/proc/PID/stat counts
// it in clock ticks, 100 a second on Linux).
export function processorSecondsOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// The web processes a program started (WebKitWebProcess), by their executable's name.
export function webProcessesOf(programPid) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = readFileSync(`/proc/${entry}/status`, "utf8");
      const parent = Number(/PPid:\s+(\d+)/.exec(status)?.[1]);
      if (parent === programPid && readlinkSync(`/proc/${entry}/exe`).endsWith("WebKitWebProcess")) found.push(Number(entry));
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found;
}

// The anonymous memory of glibc's malloc arenas in /proc/PID/smaps, in bytes: the main arena's
// [heap] and the heaps of the other arenas, which glibc maps at most 64 MiB large and aligned to
// 64 MiB (HEAP_MAX_SIZE on 64-bit). Large allocations glibc maps one by one are not counted.
export function mallocArenasOf(pid) {
  const arenaSize = 64 * 1024 * 1024;
  let total = 0;
  let inArena = false;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const mapping = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (mapping) {
      const start = BigInt(`0x${mapping[1]}`);
      const size = BigInt(`0x${mapping[2]}`) - start;
      const name = mapping[3];
      inArena = name === "[heap]" || (name === "" && start % BigInt(arenaSize) === 0n && size <= BigInt(arenaSize));
    } else if (inArena && line.startsWith("Anonymous:")) {
      total += Number(line.split(/\s+/)[1]) * 1024;
    }
  }
  return total;
}
