#!/usr/bin/env bash
# The house style: clang-format on the C++ of src/ (.clang-format) and Prettier on web/
# (web/.prettierrc.json), each at the version this checkout pins (Debian's clang-format-19, the
# Prettier of web/package-lock.json).
#   scripts/format.sh          check: prints each file the formatters would change, exits 1 if any
#   scripts/format.sh --fix    rewrites those files in place
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=node-env.sh
source "$here/scripts/node-env.sh"
cd "$here"
clang_format=clang-format-19
prettier="$here/web/node_modules/.bin/prettier"
fix=0
[ "${1:-}" = "--fix" ] && fix=1

for tool in "$clang_format" "$prettier"; do
  command -v "$tool" >/dev/null || { echo "format: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

status=0
if [ "$fix" -eq 1 ]; then
  find src \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -r -n 16 -P "$(nproc)" "$clang_format" -i --style=file
  (cd web && "$prettier" --write --log-level warn .)
  exit 0
fi

# One file a line, for each C++ file whose formatted text differs from what is on disk: clang-format
# names each change it would make (many files to a run; a run for each file cost most of the step).
# A style it cannot read would name none, so it is read first.
"$clang_format" --style=file --dump-config src/app/main.cpp >/dev/null
differing="$(find src \( -name '*.cpp' -o -name '*.h' \) -print0 |
  { xargs -0 -r -n 64 -P "$(nproc)" "$clang_format" --style=file --dry-run -Werror 2>&1 || true; } |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)"
if [ -n "$differing" ]; then
  echo "format: clang-format ($("$clang_format" --version | sed 's/.*version //')) would change:"
  printf '%s\n' "$differing" | sed 's|^|  |'
  status=1
fi
if ! web_differing="$(cd web && "$prettier" --list-different .)"; then
  if [ -n "$web_differing" ]; then
    echo "format: prettier ($("$prettier" --version)) would change:"
    printf '%s\n' "$web_differing" | sed 's|^|  web/|'
  fi
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "format: run scripts/format.sh --fix to apply the house style"
fi
exit "$status"
