#!/bin/bash
# webkit_test.sh PROBE: the page's WebKit-only checks (webkit.test.mjs) on an Xvfb and a session
# bus of their own, with an empty temporary HOME for the web view's caches.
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
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
# A session bus of its own, whose accessibility bus starts when the probe asks for it: the probe
# listens there as a screen reader does. Accelerated compositing on Xvfb's software GL holds
# animation frames back for seconds at a time (the drawers open on one); the plain path paints
# every frame and lays out the same.
HOME="$work/home" XDG_RUNTIME_DIR="$work/run" dbus-run-session -- \
  env WEBKIT_DISABLE_COMPOSITING_MODE=1 GDK_BACKEND=x11 TOLVANE_WEBKIT_PROBE="$1" \
  node --test "$here/webkit.test.mjs"
