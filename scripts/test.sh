#!/usr/bin/env bash
# Installs what is missing, builds the dev preset (GCC, warnings as errors) and runs every test;
# then builds the clang-libcxx preset (clang-16 + libc++, the nearest here to Apple's toolchain)
# and runs its unit and integration tests, so a change only GCC accepts fails here too; then
# runs each fuzz target for a few seconds (scripts/fuzz.sh). Arguments go to every ctest run
# (e.g. -R install, -j2).
# On macOS: Xcode's tools and vcpkg instead of apt, the macos-dev preset, and the unit,
# integration and contract tests against the real system tools (no fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(uname -s) == Darwin ]]; then
  VCPKG_ROOT=$(bash scripts/macos/setup.sh | tail -n 1)
  export VCPKG_ROOT
  cmake --preset macos-dev
  cmake --build --preset macos-dev
  ctest --preset macos-dev "$@"
  exit
fi

bash scripts/setup.sh
if [[ -f package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
cmake --preset dev
cmake --build --preset dev
ctest --preset dev "$@"

cmake --preset clang-libcxx
cmake --build --preset clang-libcxx
ctest --preset clang-libcxx "$@"

bash scripts/fuzz.sh 4
