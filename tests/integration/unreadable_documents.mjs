// What may stand where a stored JSON document belongs and must never be read as one: a link to a
// device that never ends, a FIFO nobody writes to, and sparse files that claim more than the read
// cap (64 MiB) while taking no room. Each is refused at once with the system's text of why.

import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const cap = 64 * 1024 * 1024;

export const unreadableDocuments = [
  { name: 'a link to /dev/zero', reason: 'Invalid argument (os error 22)', make: (file) => symlinkSync('/dev/zero', file) },
  { name: 'a FIFO', reason: 'Invalid argument (os error 22)', make: (file) => execFileSync('mkfifo', [file]) },
  { name: 'a sparse file of 3 GiB', reason: 'File too large (os error 27)', make: (file) => sparse(file, 3 * 1024 ** 3) },
  { name: 'a file one byte over the cap', reason: 'File too large (os error 27)', make: (file) => sparse(file, cap + 1) },
];

function sparse(file, size) {
  writeFileSync(file, '{}');
  truncateSync(file, size);
}

// Replaces whatever is at `file` by the stand-in `kind` (an entry of unreadableDocuments).
export function putUnreadable(file, kind) {
  mkdirSync(path.dirname(file), { recursive: true });
  rmSync(file, { force: true });
  kind.make(file);
}
