#!/usr/bin/env bash
# Installs everything, builds, and runs every test: native (CTest), web (Vitest), integration
# (the command driver against fake services) and end-to-end (the real program under Xvfb).
# The output ends with one line per step and its result, and a last line that says whether all
# passed; the exit status is 0 only then.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
started=$SECONDS

results=()
status=0
step() {
  local name="$1" begun=$SECONDS result
  shift
  echo "=== $name"
  if "$@"; then
    result=passed
  else
    result=FAILED
    status=1
  fi
  echo "=== $name $result"
  results+=("$(printf '%-20s %-7s %5ss' "$name" "$result" "$((SECONDS - begun))")")
}
summary() {
  echo
  echo "=== summary"
  local line
  for line in "${results[@]}"; do echo "    $line"; done
  if [ "$status" -eq 0 ]; then
    echo "=== all ${#results[@]} steps passed in $((SECONDS - started))s"
  else
    echo "=== FAILED: $(printf '%s\n' "${results[@]}" | grep -c ' FAILED ') of ${#results[@]} steps failed (see each step's === lines above)"
  fi
}

step "install" "$here/scripts/install-deps.sh"
# The Node.js that install-deps.sh installed, first on PATH from here on.
# shellcheck source=node-env.sh
source "$here/scripts/node-env.sh"
# The same build run.sh starts the program from (warnings are errors in both).
[ "$status" -eq 0 ] && step "build" env TOLMIRA_WERROR=ON "$here/scripts/build.sh"
if [ "$status" -ne 0 ]; then
  summary
  exit 1
fi

# Early, so a formatting diff shows before the long steps; it does not stop them.
step "format" scripts/format.sh
step "web type check" npm --prefix web run --silent typecheck
step "web lint" npm --prefix web run --silent lint
step "web unit tests" npm --prefix web test --silent
step "native tests" scripts/with-test-session.sh ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 300
# The files are named, not the directory: Node 22 takes each argument of --test as a file pattern.
if compgen -G "tests/integration/*.test.mjs" >/dev/null; then
  step "integration tests" scripts/with-test-session.sh node --test --test-concurrency=4 tests/integration/*.test.mjs
fi
if [ -f tests/e2e/package.json ]; then
  step "end-to-end tests" npm --prefix tests/e2e test
fi
summary
exit "$status"
