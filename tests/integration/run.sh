#!/usr/bin/env bash
# Runs the project service integration tests against build/tolmira-dispatch (or $TOLMIRA_DISPATCH)
# inside a private D-Bus session with a freshly unlocked gnome-keyring, never the user's own.
#   tests/integration/run.sh [node --test arguments]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../../scripts/node-env.sh
source "$here/../../scripts/node-env.sh"
if [ -z "${TOLMIRA_TEST_SESSION:-}" ]; then
  exec env TOLMIRA_TEST_SESSION=1 dbus-run-session -- "$0" "$@"
fi
XDG_DATA_HOME="$(mktemp -d)"
XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_DATA_HOME XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"' EXIT
# A non-empty password: with an empty one no login collection is created.
printf 'tolmira-ci' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
export NO_PROXY="127.0.0.1,localhost,::1" no_proxy="127.0.0.1,localhost,::1"
if [ "$#" -eq 0 ]; then set -- "$here"/; fi
node --test --test-timeout=120000 "$@"
