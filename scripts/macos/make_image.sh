#!/usr/bin/env bash
# hdiutil create OUT with the given options, tried again while hdiutil answers "Resource busy",
# which GitHub's macOS images do now and then; any other failure ends it at once. A failed try
# may leave part of an image behind, so OUT is removed before each one. Runs in bash 3.2.
#
#   bash scripts/macos/make_image.sh OUT.dmg -fs HFS+ -format UDZO -srcfolder DIR ...
#
# HDIUTIL_BUSY_TRIES (default 5) and HDIUTIL_BUSY_PAUSE (seconds, default 2) tune the retries.
set -euo pipefail
[ $# -ge 1 ] || { echo "make_image.sh: usage: make_image.sh OUT.dmg [hdiutil create options]" >&2; exit 2; }
out=$1
shift
tries=${HDIUTIL_BUSY_TRIES:-5}
pause=${HDIUTIL_BUSY_PAUSE:-2}
attempt=1
while :; do
  rm -f "$out"
  if errors=$(hdiutil create "$@" "$out" 2>&1); then
    exit 0
  fi
  printf '%s\n' "$errors" >&2
  case $errors in
    *"Resource busy"*) ;;
    *) exit 1 ;;
  esac
  [ "$attempt" -lt "$tries" ] || exit 1
  attempt=$((attempt + 1))
  sleep "$pause"
done
