#!/usr/bin/env bash
# Configures and builds everything into build/ (the program, the automation build, tools, tests).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=node-env.sh
source "$here/scripts/node-env.sh"
cd "$here"
cmake -S . -B build -G Ninja -DTOLMIRA_WERROR="${TOLMIRA_WERROR:-OFF}" "$@" >/dev/null
cmake --build build --parallel "$(nproc)"
