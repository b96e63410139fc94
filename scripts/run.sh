#!/usr/bin/env bash
# Installs everything, builds, and starts TOLMIRA Studio.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
# The Node.js that install-deps.sh chose, first on PATH from here on.
# shellcheck source=node-env.sh
source "$here/scripts/node-env.sh"
"$here/scripts/build.sh"
exec "$here/build/tolmira-studio"
