#!/usr/bin/env bash
# Installs everything, builds, and runs every test: native (CTest), web (Vitest), integration
# (the command driver against fake services) and end-to-end (the real program under Xvfb).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
"$here/scripts/install-deps.sh"
# The Node.js that install-deps.sh chose, first on PATH from here on.
# shellcheck source=node-env.sh
source "$here/scripts/node-env.sh"
TOLMIRA_WERROR=ON "$here/scripts/build.sh"

status=0
step() {
  local name="$1"; shift
  echo "=== $name"
  if ! "$@"; then
    echo "=== $name FAILED"
    status=1
  fi
}

step "web type check" npm --prefix web run --silent typecheck
step "web lint" npm --prefix web run --silent lint
step "web unit tests" npm --prefix web test --silent
step "native tests" scripts/with-test-session.sh ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 300
if [ -d tests/integration ] && ls tests/integration/*.test.mjs >/dev/null 2>&1; then
  step "integration tests" scripts/with-test-session.sh node --test --test-concurrency=4 tests/integration/
fi
if [ -f tests/e2e/package.json ]; then
  step "end-to-end tests" scripts/with-test-session.sh xvfb-run -a -s "-screen 0 1280x900x24" npm --prefix tests/e2e test
fi
exit "$status"
