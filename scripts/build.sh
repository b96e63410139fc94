#!/usr/bin/env bash
# Configures and builds everything into build/ (the program, the automation build, tools, tests).
# Warnings are errors (TOLMIRA_WERROR=ON) unless TOLMIRA_WERROR says otherwise. Once build/ is
# configured, it keeps its setting when TOLMIRA_WERROR is not given: run.sh and test.sh share one
# build, and a changed flag would rebuild every object.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=node-env.sh
source "$here/scripts/node-env.sh"
cd "$here"
werror=()
if [ -n "${TOLMIRA_WERROR:-}" ]; then
  werror=(-DTOLMIRA_WERROR="$TOLMIRA_WERROR")
elif ! grep -q '^TOLMIRA_WERROR:' build/CMakeCache.txt 2>/dev/null; then
  werror=(-DTOLMIRA_WERROR=ON)
fi
cmake -S . -B build -G Ninja "${werror[@]}" "$@" >/dev/null
cmake --build build --parallel "$(nproc)"
