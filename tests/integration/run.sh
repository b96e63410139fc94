#!/usr/bin/env bash
# Runs the project service integration tests against build/tolmira-dispatch (or $TOLMIRA_DISPATCH)
# inside a private D-Bus session with a freshly unlocked gnome-keyring, never the user's own.
#   tests/integration/run.sh [node --test arguments]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# The files, not the directory: Node 22 takes each argument of --test as a file pattern.
if [ "$#" -eq 0 ]; then set -- "$here"/*.test.mjs; fi
exec "$here/../../scripts/with-test-session.sh" node --test --test-timeout=120000 "$@"
