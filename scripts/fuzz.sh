#!/usr/bin/env bash
# Builds the fuzz preset (clang-16, libFuzzer, ASan, UBSan; optimised) and runs every fuzz
# target for SECONDS each (default 600), then prints per target: executions, executions per
# second, corpus size and findings. Exits 1 when any target found something.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: the names of fuzz/corpus/*
#   FUZZ_JOBS=2 scripts/fuzz.sh 600           runs two targets at a time
#   FUZZ_PRESET=clang-libcxx scripts/fuzz.sh 4
#                                             runs the targets of another preset's build that
#                                             has them (the test command's short runs)
#
# Each target starts from its committed seeds (fuzz/corpus/TARGET) and grows a working corpus
# in build/PRESET/corpus/TARGET, kept between runs and never committed. A finding is written
# to build/PRESET/findings/TARGET/; replay it with build/PRESET/fuzz/fuzz_TARGET FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi
if (($#)); then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
jobs=${FUZZ_JOBS:-1}
preset=${FUZZ_PRESET:-fuzz}

cmake --preset "$preset" >/dev/null
cmake --build "build/$preset" --target tolvane_fuzz

out=$PWD/build/$preset
# The settings and image targets write a file per input: in memory, not on a disk that
# flushes every rewritten file.
if [[ -z "${TMPDIR:-}" && -d /dev/shm && -w /dev/shm ]]; then
  export TMPDIR=/dev/shm
fi
run_target() {
  local name=$1
  local corpus=$out/corpus/$name findings=$out/findings/$name log=$out/logs/$name.log
  mkdir -p "$corpus" "$findings" "$out/logs"
  local extra=()
  # libarchive's ISO 9660 reader asks for up to 4 GiB at once when an image states such sizes,
  # never touches it and refuses the image (a test row of the hdiutil stand-in pins that);
  # libFuzzer would report every such request.
  if [[ $name == image ]]; then extra=(-malloc_limit_mb=8192); fi
  # Exit status says nothing here: the summary reads the log and the findings folder.
  "$out/fuzz/fuzz_$name" "$corpus" "$PWD/fuzz/corpus/$name" -max_total_time="$seconds" \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/" "${extra[@]}" >"$log" 2>&1 ||
    true
}

running=0
for name in "${targets[@]}"; do
  [[ -x "$out/fuzz/fuzz_$name" ]] || { echo "no fuzz target $name" >&2; exit 2; }
  run_target "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-16s %12s %9s %7s %s\n' target executions exec/s corpus findings
for name in "${targets[@]}"; do
  log=$out/logs/$name.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  corpus=$(find "$out/corpus/$name" -type f | wc -l)
  found=$(find "$out/findings/$name" -type f | wc -l)
  printf '%-16s %12s %9s %7s %s\n' "$name" "${runs:-?}" "${speed:-?}" "$corpus" "$found"
  if ((found)) || [[ -z "$runs" ]]; then
    status=1
    find "$out/findings/$name" -type f -printf '  %p\n'
    grep -m3 -E 'FINDING|ERROR: |runtime error' "$log" | sed 's/^/  /' || true
  fi
done
exit $status
