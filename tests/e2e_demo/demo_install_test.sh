#!/bin/bash
# demo_install_test.sh APP PUBLISH CLI DEMO_ROOT ARTIFACTS
# A person's first run: the demo store is served, the app opens on its own Xvfb display with
# a home folder that already holds three tools (one older than the store's), the list
# appears, "Install selected" is pressed from the keyboard, and the ticked tools (the update
# and the tool not installed yet) land in the home folder's Applications; the others stay as
# they were. Screenshots before and after go to ARTIFACTS.
set -u
app=$1
publish=$2
cli=$3
demo=$4
artifacts=$5

fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=../support/xvfb.sh
. "$(dirname "$0")/../support/xvfb.sh"

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
server_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$artifacts"

port=$(sed -n 's/^TOLVANE_DEMO_PORT=//p' "$demo/demo.env")
[ -n "$port" ] || fail "no demo store in $demo"

"$publish" serve "$demo/store" --port "$port" >"$work/serve.out" 2>"$work/requests.log" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^Serving ' "$work/serve.out" && break
  kill -0 "$server_pid" 2>/dev/null || fail "the store did not start: $(cat "$work/requests.log")"
  sleep 0.1
done
grep -q '^Serving ' "$work/serve.out" || fail "the store did not start"

home="$work/home"
mkdir -p "$home/Applications"
cp -a "$demo/preinstall/." "$home/Applications/"
HOME="$home" "$cli" set_settings \
  '{"keep_apps_updated":false,"channel":"stable","install_location":"user","start_at_login":false,"theme":"light"}' \
  >/dev/null || fail "could not write the settings"

start_xvfb "$work"

HOME="$home" GDK_BACKEND=x11 "$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --name '^Tolvane$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the app ended early: $(cat "$work/app.err")"
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled Tolvane"

# The list is on screen once the app has read the list and every enabled tool's manifest.
for _ in $(seq 300); do
  n=$(grep -c 'GET /packages/[a-z]*/manifest-stable.json 200' "$work/requests.log")
  [ "$n" -ge 5 ] && break
  sleep 0.1
done
[ "$n" -ge 5 ] || fail "the app did not read the list: $(cat "$work/requests.log")"
# Then wait until the window shows a drawn page that has stopped changing (software rendering
# on a busy machine can take seconds).
settle() {
  local shot="$work/shot.png" prev="$work/prev.png" colours diff
  rm -f "$prev"
  for _ in $(seq 120); do
    import -window "$window" "$shot" 2>/dev/null || { sleep 0.5; continue; }
    colours=$(convert "$shot" -format '%k' info: 2>/dev/null || echo 0)
    if [ "$colours" -gt 64 ] && [ -f "$prev" ]; then
      diff=$(compare -metric AE "$prev" "$shot" null: 2>&1 || true)
      [ "$diff" = 0 ] && { cp "$shot" "$1"; return 0; }
    fi
    cp "$shot" "$prev"
    sleep 0.5
  done
  cp "$shot" "$1" 2>/dev/null
  return 1
}
# The list is drawn and tools are ticked once "Install selected" turns from grey to the accent
# colour (sampled inside the button, left of its label).
go_enabled() {
  local hex r g b max min
  hex=$(convert "$1" -format '%[hex:p{705,585}]' info: 2>/dev/null) || return 1
  r=$((16#${hex:0:2})); g=$((16#${hex:2:2})); b=$((16#${hex:4:2}))
  max=$r; [ $g -gt $max ] && max=$g; [ $b -gt $max ] && max=$b
  min=$r; [ $g -lt $min ] && min=$g; [ $b -lt $min ] && min=$b
  [ $((max - min)) -gt 60 ]
}
for _ in $(seq 120); do
  import -window "$window" "$work/list.png" 2>/dev/null && go_enabled "$work/list.png" && break
  sleep 0.5
done
go_enabled "$work/list.png" || { cp "$work/list.png" "$artifacts/before-install.png"; fail "the list never offered anything to install; see $artifacts/before-install.png"; }
settle "$artifacts/before-install.png" || fail "the window did not settle on the list"

# "Install selected" is the page's last control: focus the page, go back one step, press it.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool key --window "$window" shift+Tab
sleep 0.5
import -window "$window" "$artifacts/focus-on-install.png" 2>/dev/null
xdotool key --window "$window" Return

apps="$home/Applications"
version_of() { sed -n '/CFBundleShortVersionString/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' "$1/Contents/Info.plist" 2>/dev/null; }
for _ in $(seq 600); do
  [ -d "$apps/Dovrik.app" ] && [ "$(version_of "$apps/Ambrel.app")" = 1.4.0 ] && break
  sleep 0.1
done
settle "$artifacts/after-install.png" || fail "the window did not settle after the install"

[ -d "$apps/Dovrik.app" ] || fail "Dovrik was not installed; requests: $(cat "$work/requests.log")"
[ "$(version_of "$apps/Dovrik.app")" = 3.2.0 ] || fail "Dovrik is not version 3.2.0"
[ "$(version_of "$apps/Ambrel.app")" = 1.4.0 ] || fail "Ambrel was not updated to 1.4.0"
[ "$(version_of "$apps/Tessary.app")" = 2.0.1 ] || fail "Tessary changed"
[ "$(version_of "$apps/Lumbra.app")" = 0.10.0 ] || fail "the newer Lumbra was replaced"
[ ! -e "$apps/Orvik.app" ] || fail "Orvik, whose manifest is refused, was installed"
[ ! -e "$apps/Nessel.app" ] || fail "Nessel, switched off, was installed"
grep -q 'GET /packages/orvik/' "$work/requests.log" && ! grep -q 'GET /packages/orvik/.*dmg' "$work/requests.log" ||
  fail "Orvik's package was requested"
leftovers=$(find "$apps" -maxdepth 1 -name '.tolv-*' | wc -l)
[ "$leftovers" -eq 0 ] || fail "temporary names left in the install folder"
echo "installed Ambrel 1.4.0 (update) and Dovrik 3.2.0; screenshots in $artifacts"
