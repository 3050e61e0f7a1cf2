#!/bin/bash
# first_paint_test.sh PROGRAM ARTIFACTS_DIR
# Starts PROGRAM (the app over the real page, its state read never answered) on an Xvfb of its
# own, once with the look stored as Dark and once as Light, and watches the window from the
# moment it appears: every frame it shows, from the first one on, has the stored look's window
# colour, before the page has painted as after (no light grey of the toolkit first), although no
# state has arrived. Leaves the first frame in ARTIFACTS_DIR/first-paint-LOOK.png and the painted
# page in first-paint-LOOK-page.png.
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
  # A window the toolkit has not drawn into yet reads pure black; that is not a frame anyone sees.
  # Frames are taken until the page itself shows (more than one colour) or 45 s have passed.
  local pixel="" frames=0 colours=1 until=$((SECONDS + 45))
  while [ "$SECONDS" -lt "$until" ]; do
    import -window "$window" "$work/shot.png" 2>/dev/null || continue
    read -r pixel colours < <(convert "$work/shot.png" -format '%[hex:p{12,400}] %k' info: 2>/dev/null)
    [ "${pixel:0:6}" = 000000 ] && continue
    frames=$((frames + 1))
    [ "$frames" -eq 1 ] && cp "$work/shot.png" "$artifacts/first-paint-$look.png"
    if [ "${pixel:0:6}" != "$want" ]; then
      cp "$work/shot.png" "$artifacts/first-paint-$look.png"
      fail "stored $look: frame $frames shows $pixel, expected $want from the first frame on; see $artifacts/first-paint-$look.png"
    fi
    [ "${colours:-1}" -gt 1 ] && break
  done
  [ "${colours:-1}" -gt 1 ] || fail "stored $look: the page did not paint within 45 s ($frames frames taken)"
  cp "$work/shot.png" "$artifacts/first-paint-$look-page.png"
  echo "stored $look: $want in all $frames frames from the first one to the painted page, before any state arrived"
  stop_app
}

check_look dark 0F1220
check_look light F3F4F9
