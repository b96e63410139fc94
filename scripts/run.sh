#!/usr/bin/env bash
# Installs everything, builds, and starts TOLMIRA Studio.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
exec "$here/build/tolmira-studio"
