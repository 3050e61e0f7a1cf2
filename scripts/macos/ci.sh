#!/usr/bin/env bash
# The macOS job's own checks (see .github/workflows/ci.yml and docs/macos.md):
#   xcode            select Xcode 15 or later and say which
#   gatekeeper on|off  turn Gatekeeper's assessments on or off (needs sudo; macOS 13)
#   bundle           build Tolvane.app (macos-product), check its Info.plist, that it links
#                    system frameworks and libraries only, and that an ad-hoc signature holds
#   app-answers      open the app on a demo store and wait until its page has the answer of
#                    get_state (seen as the automatic update it starts)
#   logs             print what app-answers left behind
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work="$root/build/ci-app"

die() { printf 'ci.sh: %s\n' "$*" >&2; exit 1; }

select_xcode() {
  local newest=""
  for candidate in /Applications/Xcode_1[5-9]*.app /Applications/Xcode.app; do
    [ -d "$candidate" ] || continue
    local version
    version=$(defaults read "$candidate/Contents/Info" CFBundleShortVersionString 2>/dev/null || echo 0)
    [ "${version%%.*}" -ge 15 ] 2>/dev/null || continue
    newest="$candidate"
  done
  [ -n "$newest" ] || die "no Xcode 15 or later in /Applications"
  sudo xcode-select --switch "$newest/Contents/Developer"
  xcodebuild -version
}

gatekeeper() {
  case "${1:-}" in
    on) sudo spctl --master-enable ;;
    off) sudo spctl --master-disable ;;
    *) die "gatekeeper takes on or off" ;;
  esac
  local status
  status=$(spctl --status 2>&1 || true)
  echo "spctl --status: $status"
  if [ "$1" = on ]; then
    [[ "$status" == *enabled* ]] || die "Gatekeeper's assessments did not turn on"
  else
    [[ "$status" == *disabled* ]] || die "Gatekeeper's assessments did not turn off"
  fi
}

check_bundle() {
  VCPKG_ROOT=$(bash "$root/scripts/macos/setup.sh" | tail -n 1)
  export VCPKG_ROOT
  cmake --preset macos-product
  cmake --build --preset macos-product
  local app="$root/build/macos-product/tools/tolvane/Tolvane.app"
  local exe="$app/Contents/MacOS/Tolvane"
  [ -x "$exe" ] || die "the bundle has no executable at $exe"
  [ -f "$app/Contents/Resources/Tolvane.icns" ] || die "the bundle has no icon"
  plutil -lint "$app/Contents/Info.plist"
  for key in CFBundleIdentifier CFBundleShortVersionString LSMinimumSystemVersion \
    NSHighResolutionCapable LSApplicationCategoryType; do
    printf '%s = %s\n' "$key" "$(plutil -extract "$key" raw -o - "$app/Contents/Info.plist")"
  done
  [ "$(plutil -extract LSMinimumSystemVersion raw -o - "$app/Contents/Info.plist")" = 11.0 ] ||
    die "LSMinimumSystemVersion is not 11.0"
  lipo -archs "$exe" | grep -qx x86_64 || die "the executable is not x86_64 alone: $(lipo -archs "$exe")"
  otool -l "$exe" | grep -A4 -E 'LC_BUILD_VERSION|LC_VERSION_MIN_MACOSX' | grep -E 'minos|version' |
    head -n 1 | grep -q '11\.0' || die "the executable's minimum macOS is not 11.0"
  # Everything the executable loads must come with the system.
  local foreign
  foreign=$(otool -L "$exe" | tail -n +2 | awk '{print $1}' |
    grep -v -E '^(/System/Library/Frameworks/|/System/Library/PrivateFrameworks/|/usr/lib/)' || true)
  otool -L "$exe"
  [ -z "$foreign" ] || die "the app links libraries that are not part of macOS: $foreign"
  codesign --force --deep --sign - "$app"
  codesign --verify --deep --strict "$app"
  echo "Tolvane.app: system frameworks only, Info.plist valid, ad-hoc signature holds"
}

app_answers() {
  VCPKG_ROOT=$(bash "$root/scripts/macos/setup.sh" | tail -n 1)
  export VCPKG_ROOT
  local vcpkg_options=(-DCMAKE_TOOLCHAIN_FILE="$VCPKG_ROOT/scripts/buildsystems/vcpkg.cmake"
    -DVCPKG_TARGET_TRIPLET=x64-osx-11 -DVCPKG_OVERLAY_TRIPLETS="$root/cmake/triplets"
    -DVCPKG_MANIFEST_FEATURES=tests -DTOLVANE_TESTS=OFF -DTOLVANE_BENCHMARKS=OFF)
  rm -rf "$work"
  mkdir -p "$work"
  cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${vcpkg_options[@]}"
  cmake --build "$work/build" --target tolvane-publish
  local publish="$work/build/tools/publish/tolvane-publish"
  "$publish" demo "$work/demo/store" --port 8443
  setting() { grep -m1 "^$1=" "$work/demo/demo.env" | cut -d= -f2-; }
  cmake -S "$root" -B "$work/build" -DTOLVANE_STORE_URL="$(setting TOLVANE_STORE_URL)" \
    -DTOLVANE_LIST_KEY="$(setting TOLVANE_LIST_KEY)" -DTOLVANE_EXTRA_ROOT="$(setting TOLVANE_EXTRA_ROOT)"
  cmake --build "$work/build" --target tolvane tolvane-cli

  # A home with an older copy of a tool and automatic updates on: once the page has the
  # answer of get_state it asks for the update, and the store sees the package requested.
  local home="$work/home"
  mkdir -p "$home/Applications"
  cp -R "$work/demo/preinstall/." "$home/Applications/"
  HOME="$home" "$work/build/tools/cli/tolvane-cli" set_settings \
    '{"keep_apps_updated":true,"channel":"stable","install_location":"user","start_at_login":false,"theme":"system"}' \
    >/dev/null

  "$publish" serve "$work/demo/store" --port 8443 >"$work/store.log" 2>"$work/requests.log" &
  store=$!
  app_pid=""
  trap 'kill "$store" 2>/dev/null || true; [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    grep -q '^Serving ' "$work/store.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^Serving ' "$work/store.log" || die "the demo store did not start"

  HOME="$home" "$work/build/tools/tolvane/Tolvane.app/Contents/MacOS/Tolvane" \
    >"$work/app.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 120); do
    if grep -q -E '^GET [^ ]*\.dmg [0-9]+$' "$work/requests.log"; then
      echo "The page had get_state's answer and asked for an update:"
      cat "$work/requests.log"
      return 0
    fi
    kill -0 "$app_pid" 2>/dev/null || die "the app ended early: $(cat "$work/app.log")"
    sleep 1
  done
  die "no package was requested within two minutes; requests: $(cat "$work/requests.log")"
}

case "${1:-}" in
  xcode) select_xcode ;;
  gatekeeper) gatekeeper "${2:-}" ;;
  bundle) check_bundle ;;
  app-answers) app_answers ;;
  logs)
    for log in "$work/app.log" "$work/requests.log" "$work/store.log"; do
      [ -f "$log" ] && { echo "== $log"; cat "$log"; }
    done
    true
    ;;
  *) die "usage: ci.sh xcode | gatekeeper on|off | bundle | app-answers | logs" ;;
esac
