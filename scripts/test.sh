#!/usr/bin/env bash
# Installs what is missing, builds the dev preset (warnings as errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
if [[ -f package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
cmake --preset dev
cmake --build --preset dev
ctest --preset dev "$@"
