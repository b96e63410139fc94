#!/usr/bin/env bash
# Installs every system and web package the build and the tests need, on a fresh Debian 12 machine.
# Safe to run again: apt and npm skip what is already in place.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libsecret-1-dev gnome-keyring dbus-daemon dbus-x11 libsecret-tools
  nlohmann-json3-dev libbrotli-dev libcurl4-openssl-dev libssl-dev ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth webkit2gtk-driver
  gstreamer1.0-libav gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  ffmpeg openssl curl
  fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js and npm come with the machine image (a Debian nodejs package would conflict with it).
command -v node >/dev/null && command -v npm >/dev/null || { echo "node and npm are required" >&2; exit 1; }

# valijson is header-only; its Debian package drags in every adapter's library, so only
# its headers are unpacked into the build tree.
valijson_dir="$here/build/third_party/valijson"
if [ ! -f "$valijson_dir/usr/include/valijson/validator.hpp" ]; then
  tmp="$(mktemp -d)"
  (cd "$tmp" && apt-get download libvalijson-dev >/dev/null 2>&1 || { apt-get update -qq && apt-get download libvalijson-dev; })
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
