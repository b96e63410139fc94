#!/usr/bin/env bash
# Installs everything, builds, and starts TOLMIRA Studio (it needs a graphical session).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
# The Node.js that install-deps.sh installed, first on PATH from here on.
# shellcheck source=node-env.sh
source "$here/scripts/node-env.sh"
# The build test.sh makes, with the same settings: nothing is compiled again after a test run.
"$here/scripts/build.sh"
exec "$here/build/tolmira-studio"
