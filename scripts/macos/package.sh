#!/usr/bin/env bash
# Makes the distribution disk image of Tolvane on a Mac: builds the release bundle, signs it
# with a Developer ID and the hardened runtime, has Apple notarize it, staples the ticket and
# puts the app in a compressed disk image, which is itself signed, notarized and stapled.
#
#   bash scripts/macos/package.sh IDENTITY NOTARY_PROFILE [OUT.dmg]
#
# IDENTITY        the signing identity in the keychain, e.g. "Developer ID Application: Name (TEAMID)"
# NOTARY_PROFILE  a notarytool keychain profile, made once with
#                 xcrun notarytool store-credentials PROFILE --apple-id ... --team-id ...
# OUT.dmg         default build/macos-product/Tolvane-VERSION.dmg
# See docs/macos.md.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

die() { printf 'package.sh: %s\n' "$*" >&2; exit 1; }

[ "$(uname -s)" = Darwin ] || die "this runs on a Mac only"
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  die "usage: package.sh IDENTITY NOTARY_PROFILE [OUT.dmg]"
fi
identity=$1
profile=$2
[ -n "$identity" ] || die "the signing identity is empty"
[ -n "$profile" ] || die "the notary profile is empty"
security find-identity -v -p codesigning | grep -qF "\"$identity\"" ||
  die "no valid code-signing identity \"$identity\" in the keychain"

VCPKG_ROOT=$(bash "$root/scripts/macos/setup.sh" | tail -n 1)
export VCPKG_ROOT
cmake --preset macos-product
cmake --build --preset macos-product

build="$root/build/macos-product"
app="$build/tools/tolvane/Tolvane.app"
[ -d "$app" ] || die "the build made no $app"
version=$(plutil -extract CFBundleShortVersionString raw -o - "$app/Contents/Info.plist")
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

echo "Signing $app as $identity (hardened runtime, secure timestamp)"
codesign --force --options runtime --timestamp --sign "$identity" "$app"
codesign --verify --deep --strict --verbose=2 "$app"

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
hdiutil create -quiet -fs HFS+ -format UDZO -volname "Tolvane $version" \
  -srcfolder "$work/content" "$work/Tolvane.dmg"
codesign --force --timestamp --sign "$identity" "$work/Tolvane.dmg"
notarize "$work/Tolvane.dmg"
xcrun stapler staple "$work/Tolvane.dmg"
spctl --assess --type open --context context:primary-signature --verbose=2 "$work/Tolvane.dmg"
mv "$work/Tolvane.dmg" "$out"
echo "Done: $out"
