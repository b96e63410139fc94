#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a freshly unlocked gnome-keyring, so tests
# use a real Secret Service without ever touching the user's own keyring. Usage:
#   scripts/with-test-session.sh COMMAND [ARGS...]
set -euo pipefail
# shellcheck source=node-env.sh
source "$(dirname "${BASH_SOURCE[0]}")/node-env.sh"
if [ -z "${TOLMIRA_TEST_SESSION:-}" ]; then
  exec env TOLMIRA_TEST_SESSION=1 dbus-run-session -- "$0" "$@"
fi
XDG_DATA_HOME="$(mktemp -d)"
XDG_CONFIG_HOME="$(mktemp -d)"
XDG_CACHE_HOME="$(mktemp -d)"
XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"' EXIT
# The unlock password must not be empty: without one no login collection is created.
eval "$(printf 'tolmira-ci' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL 2>/dev/null || true
# The daemon claims its bus name after it has returned. A client that came first would have the
# bus start a second daemon, with the bus's own environment and no unlocked keyring.
for _ in $(seq 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done
# Loopback fakes must never be reached through a proxy.
export NO_PROXY="127.0.0.1,localhost,::1" no_proxy="127.0.0.1,localhost,::1"
"$@"
