// A process's memory as the kernel reports it, for the benchmarks.

import { readFileSync, writeFileSync } from "node:fs";

// A field of /proc/PID/status given in kB ("VmRSS", "VmHWM"), in bytes.
export function memoryOf(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith(`${field}:`));
  return Number(line.split(/\s+/)[1]) * 1024;
}

// Forgets the peak so far: from now on VmHWM is the peak of what follows.
export function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, "5");
}
