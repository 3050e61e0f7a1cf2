#!/usr/bin/env bash
# Runs the tests in which several threads fetch through one fetcher at once under helgrind;
# any report fails. Usage: scripts/helgrind.sh [BUILD_DIR]  (default build/dev, built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
run() {
  # Without fair scheduling the threads starved and every request ran into its deadline.
  valgrind --tool=helgrind --fair-sched=yes --error-exitcode=3 \
    --suppressions=tests/support/helgrind.supp "$@"
}
run "$build/tests/trust_base/trust_base_integration_tests" \
  --gtest_filter='FetcherTest.ConcurrentFetchesOfOneFetcherShareNothing'
run "$build/tests/catalogue/catalogue_integration_tests" \
  --gtest_filter='LoadToolsOverHttps.AnUnreachableManifestStaysWithItsTool'
