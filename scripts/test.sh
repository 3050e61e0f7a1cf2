#!/usr/bin/env bash
# Installs what is missing, then in two lanes:
#   - the dev preset (GCC, warnings as errors), whose build also compiles every source a Mac
#     builds in clang's Apple-target mode, and every test;
#   - the clang-libcxx preset (clang-16 + libc++, the nearest here to Apple's toolchain, so a
#     change only GCC accepts fails here too; with AddressSanitizer and UBSan), its unit and
#     integration tests, and a few seconds of each fuzz target it builds (scripts/fuzz.sh).
# CTest runs two tests at a time. Arguments go to every ctest run (e.g. -R install, -j1).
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
FUZZ_PRESET=clang-libcxx FUZZ_JOBS=2 bash scripts/fuzz.sh 4
