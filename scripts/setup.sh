#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Tolvane need.
# Idempotent: asks apt only for what is missing. Works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config g++ clang-format ccache
  libcurl4-openssl-dev libssl-dev libsodium-dev nlohmann-json3-dev
  libcpp-httplib-dev libarchive-dev libplist-dev zlib1g-dev
  libwebkitgtk-6.0-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev googletest
  libgnustep-gui-dev
  ca-certificates openssl
  xvfb xdotool x11-apps imagemagick xdg-utils procps valgrind dbus-daemon at-spi2-core
  chromium nodejs npm python3-yaml
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The machine image may ship Node.js outside Debian's packages; keep that one.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
