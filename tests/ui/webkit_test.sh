#!/bin/bash
# webkit_test.sh PROBE: the page's WebKit-only checks (webkit.test.mjs) on an Xvfb of their own,
# with an empty temporary HOME for the web view's caches.
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/xvfb.sh
. "$here/../support/xvfb.sh"

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb "$work"
mkdir -p "$work/home"
# Accelerated compositing on Xvfb's software GL holds animation frames back for seconds at a
# time (the drawers open on one); the plain path paints every frame and lays out the same.
WEBKIT_DISABLE_COMPOSITING_MODE=1 HOME="$work/home" GDK_BACKEND=x11 TOLVANE_WEBKIT_PROBE=$1 node --test "$here/webkit.test.mjs"
