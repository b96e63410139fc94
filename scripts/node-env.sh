#!/usr/bin/env bash
# Puts the Node.js the web tooling needs first on PATH: the checkout's own in tools/node (which
# install-deps.sh brings when the machine's node is missing or too old), else the machine's.
#   source scripts/node-env.sh         in a script: PATH for everything after
#   scripts/node-env.sh COMMAND ...    one command with that PATH (the web build and CTest use this)
tolmira_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/node/bin"
if [ -x "$tolmira_node_bin/node" ]; then
  case ":$PATH:" in
    *":$tolmira_node_bin:"*) ;;
    *) PATH="$tolmira_node_bin:$PATH" ;;
  esac
  export PATH
fi
unset tolmira_node_bin
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  [ "$#" -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
  exec "$@"
fi
