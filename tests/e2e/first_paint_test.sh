#!/bin/bash
# first_paint_test.sh PROGRAM ARTIFACTS_DIR
# Starts PROGRAM (the app over the real page, its state read never answered) on an Xvfb of its
# own, once with the look stored as Dark and once as Light, and checks the page's background
# in the window: the stored look shows although no state has arrived. Leaves the screenshots in
# ARTIFACTS_DIR/first-paint-LOOK.png.
set -u
program=$1
artifacts=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=../support/xvfb.sh
. "$(dirname "$0")/../support/xvfb.sh"

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
stop_app() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  app_pid=""
}
cleanup() {
  stop_app
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb "$work"
mkdir -p "$artifacts"

# look BACKGROUND: the page's window colour of that look.
check_look() {
  local look=$1 want=$2
  local home="$work/home-$look"
  local data="$home/Library/Application Support/com.tolvane.app"
  mkdir -p "$data"
  printf '{\n  "keep_apps_updated": false,\n  "channel": "stable",\n  "install_location": "system",\n  "start_at_login": false,\n  "theme": "%s"\n}' \
    "$look" >"$data/settings.json"
  HOME="$home" GDK_BACKEND=x11 "$program" >"$work/out-$look" 2>"$work/err-$look" &
  app_pid=$!
  local window=""
  for _ in $(seq 300); do
    window=$(xdotool search --name '^Tolvane$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended early: $(cat "$work/err-$look")"
    sleep 0.1
  done
  [ -n "$window" ] || fail "no window titled Tolvane"
  # Until the page paints, the view shows the toolkit's own background; wait for either look.
  local pixel=""
  for _ in $(seq 60); do
    import -window "$window" "$work/shot.png" 2>/dev/null
    pixel=$(convert "$work/shot.png" -format '%[hex:p{12,400}]' info: 2>/dev/null)
    case "$pixel" in
      0F1220* | F3F4F9*) break ;;
    esac
    sleep 0.25
  done
  cp "$work/shot.png" "$artifacts/first-paint-$look.png" 2>/dev/null
  [ "${pixel:0:6}" = "$want" ] ||
    fail "stored $look: the page's background is $pixel, expected $want; see $artifacts/first-paint-$look.png"
  echo "stored $look: background $want before any state arrived"
  stop_app
}

check_look dark 0F1220
check_look light F3F4F9
