#!/usr/bin/env bash
# The macOS job's own checks (see .github/workflows/ci.yml and docs/macos.md). Runs in the
# runner's bash 3.2: no associative arrays, no mapfile, no empty arrays under set -u.
#   xcode            select the newest Xcode 16 or later and say which
#   newest-xcode DIR print the newest Xcode 16 or later among DIR's Xcode_X.Y.Z.app folders
#   vcpkg-baseline   print vcpkg.json's builtin-baseline as baseline=COMMIT (the cache key)
#   gatekeeper-status  print Gatekeeper's state for the log; it is never changed
#   bundle           build Tolvane.app (macos-product), check its Info.plist, that it and its
#                    Contents/Helpers/tolvane-cli link system frameworks and libraries only,
#                    and that an ad-hoc signature holds
#   app-answers      open the app on a demo store and wait until its page has the answer of
#                    get_state (seen as the automatic update it starts)
#   logs             print what app-answers left behind
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work="$root/build/ci-app"

die() { printf 'ci.sh: %s\n' "$*" >&2; exit 1; }

# Xcode folders as GitHub's images name their releases: Xcode_16.app, Xcode_16.4.app,
# Xcode_26.1.1.app (betas and release candidates carry a suffix and are left out, and so is
# Xcode.app, a link to the image's default). Versions compare part by part as numbers.
newest_xcode() {
  local dir=$1 best="" best_key=0 candidate version major minor patch rest key
  for candidate in "$dir"/Xcode_*.app; do
    [ -d "$candidate" ] || continue
    version=${candidate##*/Xcode_}
    version=${version%.app}
    case $version in
      "" | *[!0-9.]* | .* | *. | *..*) continue ;;
    esac
    IFS=. read -r major minor patch rest <<<"$version"
    [ -z "$rest" ] || continue
    [ "$((10#$major))" -ge 16 ] || continue
    key=$((10#$major * 1000000 + 10#${minor:-0} * 1000 + 10#${patch:-0}))
    if [ "$key" -gt "$best_key" ]; then
      best=$candidate
      best_key=$key
    fi
  done
  [ -n "$best" ] || die "no Xcode 16 or later in $dir"
  printf '%s\n' "$best"
}

select_xcode() {
  local xcode
  xcode=$(newest_xcode /Applications)
  sudo xcode-select --switch "$xcode/Contents/Developer"
  xcodebuild -version
}

vcpkg_baseline() {
  local baseline
  baseline=$(sed -n 's/^ *"builtin-baseline": *"\([0-9a-f]*\)".*/\1/p' "$root/vcpkg.json")
  [ "${#baseline}" -eq 40 ] || die "vcpkg.json has no builtin-baseline of 40 hex digits"
  printf 'baseline=%s\n' "$baseline"
}

# Gatekeeper's state is printed, never changed: since macOS 15 turning assessments off needs a
# confirmation in System Settings, and the tests need neither state change (docs/macos.md).
gatekeeper_status() {
  printf 'spctl --status: %s\n' "$(spctl --status 2>&1 || true)"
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
  local helper="$app/Contents/Helpers/tolvane-cli" program foreign
  [ -x "$helper" ] || die "the bundle has no tolvane-cli at $helper"
  for program in "$exe" "$helper"; do
    lipo -archs "$program" | grep -qx x86_64 ||
      die "$program is not x86_64 alone: $(lipo -archs "$program")"
    otool -l "$program" | grep -A4 -E 'LC_BUILD_VERSION|LC_VERSION_MIN_MACOSX' |
      grep -E 'minos|version' | head -n 1 | grep -q '11\.0' ||
      die "the minimum macOS of $program is not 11.0"
    # Everything the programs load must come with the system.
    foreign=$(otool -L "$program" | tail -n +2 | awk '{print $1}' |
      grep -v -E '^(/System/Library/Frameworks/|/System/Library/PrivateFrameworks/|/usr/lib/)' ||
      true)
    otool -L "$program"
    [ -z "$foreign" ] || die "$program links libraries that are not part of macOS: $foreign"
  done
  codesign --force --deep --sign - "$app"
  codesign --verify --deep --strict "$app"
  codesign --verify --strict "$helper"
  echo "Tolvane.app and its tolvane-cli: system frameworks only, Info.plist valid, ad-hoc signature holds"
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
  newest-xcode) newest_xcode "${2:?newest-xcode takes a folder}" ;;
  vcpkg-baseline) vcpkg_baseline ;;
  gatekeeper-status) gatekeeper_status ;;
  bundle) check_bundle ;;
  app-answers) app_answers ;;
  logs)
    for log in "$work/app.log" "$work/requests.log" "$work/store.log"; do
      [ -f "$log" ] && { echo "== $log"; cat "$log"; }
    done
    true
    ;;
  *) die "usage: ci.sh xcode | newest-xcode DIR | vcpkg-baseline | gatekeeper-status | bundle | app-answers | logs" ;;
esac
