#!/usr/bin/env bash
# Makes the distribution disk image of Tolvane on a Mac: builds the release bundle (with
# tolvane-cli in Contents/Helpers), signs both with a Developer ID and the hardened runtime, has
# Apple notarize the app, staples the ticket and puts the app in a compressed disk image, which
# is itself signed, notarized and stapled.
#
#   TOLVANE_TEAM_ID=ABCDE12345 bash scripts/macos/package.sh IDENTITY NOTARY_PROFILE [OUT.dmg]
#   bash scripts/macos/package.sh --unpinned IDENTITY NOTARY_PROFILE [OUT.dmg]
#
# TOLVANE_TEAM_ID the Apple team every installed tool must be signed by (the publisher's). A
#                 release without it installs any developer's notarized app, so it is built
#                 only when asked for with --unpinned.
# IDENTITY        the signing identity in the keychain, e.g. "Developer ID Application: Name (TEAMID)"
# NOTARY_PROFILE  a notarytool keychain profile, made once with
#                 xcrun notarytool store-credentials PROFILE --apple-id ... --team-id ...
# OUT.dmg         default build/macos-product/Tolvane-VERSION.dmg
# See docs/macos.md.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

die() { printf 'package.sh: %s\n' "$*" >&2; exit 1; }

unpinned=0
if [ "${1:-}" = --unpinned ]; then
  unpinned=1
  shift
fi
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  die "usage: package.sh [--unpinned] IDENTITY NOTARY_PROFILE [OUT.dmg]"
fi
team=${TOLVANE_TEAM_ID:-}
if [ "$unpinned" = 1 ] && [ -n "$team" ]; then
  die "--unpinned and TOLVANE_TEAM_ID=$team contradict each other; give one of them"
fi
if [ "$unpinned" = 0 ] && [ -z "$team" ]; then
  die "TOLVANE_TEAM_ID is not set: a release that pins no team installs any developer's notarized app. Set it to the publisher's team, or pass --unpinned to build such a release on purpose"
fi
[ "$(uname -s)" = Darwin ] || die "this runs on a Mac only"
identity=$1
profile=$2
[ -n "$identity" ] || die "the signing identity is empty"
[ -n "$profile" ] || die "the notary profile is empty"
security find-identity -v -p codesigning | grep -qF "\"$identity\"" ||
  die "no valid code-signing identity \"$identity\" in the keychain"

VCPKG_ROOT=$(bash "$root/scripts/macos/setup.sh" | tail -n 1)
export VCPKG_ROOT
# Given even when empty, so that a team left in the build's cache by an earlier run goes.
cmake --preset macos-product -DTOLVANE_TEAM_ID="$team"
cmake --build --preset macos-product

build="$root/build/macos-product"
app="$build/tools/tolvane/Tolvane.app"
[ -d "$app" ] || die "the build made no $app"
helper="$app/Contents/Helpers/tolvane-cli"
[ -x "$helper" ] || die "the bundle has no $helper"
version=$(plutil -extract CFBundleShortVersionString raw -o - "$app/Contents/Info.plist")
bundle_id=$(plutil -extract CFBundleIdentifier raw -o - "$app/Contents/Info.plist")
out=${3:-"$build/Tolvane-$version.dmg"}
work=$(mktemp -d "$build/package.XXXXXX")
trap 'rm -rf "$work"' EXIT

notarize() {
  # notarytool's --wait ends when Apple has decided; "Accepted" is the only success.
  local result
  result=$(xcrun notarytool submit "$1" --keychain-profile "$profile" --wait 2>&1) || true
  printf '%s\n' "$result"
  grep -q 'status: Accepted' <<<"$result" || die "notarization of $(basename "$1") was not accepted"
}

# Nested code first: the helper is sealed into the app's signature as it is then.
echo "Signing $app as $identity (hardened runtime, secure timestamp), tolvane-cli first"
codesign --force --options runtime --timestamp --identifier "$bundle_id.cli" --sign "$identity" \
  "$helper"
codesign --force --options runtime --timestamp --sign "$identity" "$app"
codesign --verify --deep --strict --verbose=2 "$app"
codesign --verify --strict --verbose=2 "$helper"

echo "Notarizing the app"
ditto -c -k --keepParent "$app" "$work/Tolvane.zip"
notarize "$work/Tolvane.zip"
xcrun stapler staple "$app"
xcrun stapler validate "$app"
spctl --assess --type execute --verbose=2 "$app"

echo "Making the disk image $out"
mkdir "$work/content"
ditto "$app" "$work/content/Tolvane.app"
ln -s /Applications "$work/content/Applications"
rm -f "$out"
bash "$root/scripts/macos/make_image.sh" "$work/Tolvane.dmg" -quiet -fs HFS+ -format UDZO \
  -volname "Tolvane $version" -srcfolder "$work/content" || die "hdiutil could not make the disk image"
codesign --force --timestamp --sign "$identity" "$work/Tolvane.dmg"
notarize "$work/Tolvane.dmg"
xcrun stapler staple "$work/Tolvane.dmg"
spctl --assess --type open --context context:primary-signature --verbose=2 "$work/Tolvane.dmg"
mv "$work/Tolvane.dmg" "$out"
echo "Done: $out"
