#!/usr/bin/env bash
# The macOS counterpart of scripts/setup.sh: checks Xcode's command-line tools, installs the
# build tools that are missing with Homebrew (cmake, ninja, pkg-config) and makes vcpkg
# ready. Prints the vcpkg root on its last line; the libraries themselves come from
# vcpkg.json when CMake configures. Uses VCPKG_ROOT when set, then VCPKG_INSTALLATION_ROOT
# (where GitHub's macOS images keep their full vcpkg clone), otherwise a vcpkg clone in
# build/vcpkg; vcpkg.json's builtin-baseline must be in that clone's history. Runs in macOS's
# bash 3.2.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

xcode-select -p >/dev/null 2>&1 ||
  { echo "setup.sh: Xcode's command-line tools are missing: run xcode-select --install" >&2; exit 1; }
for tool in iconutil sips codesign hdiutil; do
  command -v "$tool" >/dev/null 2>&1 || { echo "setup.sh: $tool is missing" >&2; exit 1; }
done

missing=()
for tool in cmake ninja pkg-config; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ((${#missing[@]})); then
  command -v brew >/dev/null 2>&1 ||
    { echo "setup.sh: ${missing[*]} missing and Homebrew is not installed" >&2; exit 1; }
  echo "Installing: ${missing[*]}" >&2
  brew install "${missing[@]}" >&2
fi

# vcpkg refuses to start when its binary cache folder is named but missing (a cache miss).
if [[ -n "${VCPKG_DEFAULT_BINARY_CACHE:-}" ]]; then
  mkdir -p "$VCPKG_DEFAULT_BINARY_CACHE"
fi

vcpkg_root=${VCPKG_ROOT:-${VCPKG_INSTALLATION_ROOT:-}}
if [[ -z "$vcpkg_root" || ! -x "$vcpkg_root/vcpkg" ]]; then
  vcpkg_root="$root/build/vcpkg"
  if [[ ! -x "$vcpkg_root/vcpkg" ]]; then
    echo "Fetching vcpkg into $vcpkg_root" >&2
    rm -rf "$vcpkg_root"
    git clone --quiet https://github.com/microsoft/vcpkg.git "$vcpkg_root" >&2
    "$vcpkg_root/bootstrap-vcpkg.sh" -disableMetrics >&2
  fi
fi
echo "$vcpkg_root"
