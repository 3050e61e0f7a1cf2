#!/bin/bash
# window_test.sh PROGRAM SCREENSHOT
# Starts its own Xvfb on a free display, runs PROGRAM with an empty temporary HOME and waits
# until its window "Tolvane" shows the fixture page painted green (every check of the page
# passed). Also checks the window's starting and minimum size and that a start without a display fails
# with the product's message. Leaves a screenshot at SCREENSHOT.
set -u
program=$1
screenshot=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=../support/xvfb.sh
. "$(dirname "$0")/../support/xvfb.sh"

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Without any display the start fails with the product's sentence and a non-zero status.
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home0" "$program" >"$work/out0" 2>"$work/err0"
status=$?
[ "$status" -ne 0 ] || fail "a start without a display ended with status 0"
grep -q '^error while running Tolvane: ' "$work/err0" ||
  fail "unexpected message without a display: $(cat "$work/err0")"
[ ! -e "$work/home0" ] || fail "a failed start wrote to the home folder"

start_xvfb "$work"

mkdir -p "$work/home"
HOME="$work/home" GDK_BACKEND=x11 "$program" >"$work/out" 2>"$work/err" &
app_pid=$!

window=""
for _ in $(seq 300); do
  window=$(xdotool search --name '^Tolvane$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended early: $(cat "$work/err")"
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled Tolvane"

geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
echo "window $window geometry $geometry"
width=${geometry%x*}
height=${geometry#*x}
# The content is 900 x 660; the shell's own title bar may add to the height.
[ "$width" -eq 900 ] || fail "window width $width, expected 900"
[ "$height" -ge 660 ] && [ "$height" -le 720 ] || fail "window height $height, expected 660 plus a title bar"

# The window manager enforces the minimum the window asks for.
xprop -id "$window" WM_NORMAL_HINTS | grep -q 'program specified minimum size: 760 by 560' ||
  fail "minimum size hint: $(xprop -id "$window" WM_NORMAL_HINTS)"

pixel=""
for _ in $(seq 60); do
  import -window root "$work/shot.png" 2>/dev/null
  pixel=$(convert "$work/shot.png" -format '%[hex:p{450,400}]' info: 2>/dev/null)
  case "$pixel" in
    00FF00*) break ;;
    FF0000*) break ;;
  esac
  sleep 0.5
done
cp "$work/shot.png" "$screenshot" 2>/dev/null
[ "${pixel:0:6}" = "00FF00" ] || fail "the page did not pass its checks (pixel $pixel); see $screenshot"
[ ! -e "$work/home/Library" ] || fail "the data folder was created at start"
echo "page passed its checks; screenshot $screenshot"
