#!/usr/bin/env bash
# Installs every system and web package the build and the tests need, on a fresh Debian 12 machine.
# Safe to run again: apt and npm skip what is already in place.
#   scripts/install-deps.sh              everything
#   scripts/install-deps.sh --node-only  only the Node.js step (below)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Root commands: run as they are by root, through sudo otherwise, and only when there is a sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "install-deps: needs root for: $* (run as root, or install sudo)" >&2
    return 1
  fi
}

apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "$@"
}

# The oldest Node.js the web tooling runs on: the engines of Vite 8 and rolldown (^20.19 || >=22.12),
# ESLint 10 and jsdom 29 (^20.19 || ^22.13 || >=24).
node_is_recent() {
  local version major minor
  version="$("$1" --version 2>/dev/null)" || return 1
  version="${version#v}"
  major="${version%%.*}"
  minor="${version#*.}"
  minor="${minor%%.*}"
  case "$major$minor" in '' | *[!0-9]*) return 1 ;; esac
  { [ "$major" -eq 20 ] && [ "$minor" -ge 19 ]; } || { [ "$major" -eq 22 ] && [ "$minor" -ge 13 ]; } || [ "$major" -ge 24 ]
}

# Node.js and npm. A stock Debian 12 has neither, and its own nodejs (18) is too old for the web
# tooling, so: the machine's node when it is recent enough; otherwise Debian's nodejs and npm (only
# when npm is missing: a machine's own Node.js build brings its npm and conflicts with Debian's),
# and with that npm the Node.js 22 binary from the npm registry into tools/node (git-ignored),
# pinned with its digest by scripts/node/package-lock.json and installed without running any
# package script. scripts/node-env.sh puts tools/node first on PATH for every script and the build.
install_node() {
  local tools="$here/tools/node"
  # shellcheck source=node-env.sh
  source "$here/scripts/node-env.sh"
  if [ -d "$tools" ] && ! cmp -s "$here/scripts/node/package-lock.json" "$tools/package-lock.json"; then
    rm -rf "$tools"  # another pinned version: installed afresh below
  fi
  if ! command -v node >/dev/null || ! node_is_recent node; then
    command -v npm >/dev/null || apt_install nodejs npm
    rm -rf "$tools"
    mkdir -p "$tools"
    cp "$here/scripts/node/package.json" "$here/scripts/node/package-lock.json" "$tools/"
    (cd "$tools" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    # npm links no "node" command for these packages, so the checkout links its own: tools/node/bin.
    mkdir -p "$tools/bin"
    for binary in "$tools"/node_modules/node-linux-*/bin/node; do
      if [ -x "$binary" ]; then ln -sfn "../${binary#"$tools"/}" "$tools/bin/node"; fi
    done
    source "$here/scripts/node-env.sh"
    if ! node_is_recent node; then
      echo "install-deps: no Node.js for $(uname -m) in tools/node; install Node.js 22 by hand" >&2
      exit 1
    fi
  fi
  command -v npm >/dev/null || apt_install npm
  echo "install-deps: node $(node --version) ($(command -v node)), npm $(npm --version)"
}

if [ "${1:-}" = "--node-only" ]; then
  install_node
  exit 0
fi

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libsecret-1-dev gnome-keyring dbus-daemon dbus-x11 libsecret-tools libglib2.0-bin
  nlohmann-json3-dev libbrotli-dev libcurl4-openssl-dev libssl-dev ca-certificates libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth webkit2gtk-driver
  gstreamer1.0-libav gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  ffmpeg openssl curl
  fonts-noto-cjk fonts-noto-color-emoji
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  apt_install "${missing[@]}"
fi

install_node

# valijson is header-only; its Debian package drags in every adapter's library, so only
# its headers are unpacked into the build tree.
valijson_dir="$here/build/third_party/valijson"
if [ ! -f "$valijson_dir/usr/include/valijson/validator.hpp" ]; then
  tmp="$(mktemp -d)"
  (cd "$tmp" && apt-get download libvalijson-dev >/dev/null 2>&1 || { as_root apt-get update -qq && apt-get download libvalijson-dev; })
  mkdir -p "$valijson_dir"
  dpkg-deb -x "$tmp"/libvalijson-dev_*.deb "$valijson_dir"
  rm -rf "$tmp"
fi

if [ -f "$here/web/package-lock.json" ]; then
  (cd "$here/web" && npm ci --no-audit --no-fund --loglevel=error)
fi
if [ -f "$here/tests/e2e/package-lock.json" ]; then
  (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi
