#!/usr/bin/env bash
# Runs Tolvane against a local demo store, from a fresh clone, with one command:
#   installs what is missing, builds a release build in build/run, makes the demo store once
#   (build/run/demo), serves it on 127.0.0.1 and opens Tolvane with its own home folder
#   (build/run/home, installs going to build/run/home/Applications). Without a display it
#   does the same work through tolvane-cli. Ctrl-C stops the store too.
# TOLVANE_DEMO_PORT chooses the store's port the first time the demo is made (default 8443).
# On macOS it uses Xcode's tools and vcpkg instead of apt, and the demo's apps and images are
# real ones (ad-hoc signatures, hdiutil images) checked by the real tools.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
run="$root/build/run"
demo="$run/demo"
home="$run/home"
publish="$run/tools/publish/tolvane-publish"
cli="$run/tools/cli/tolvane-cli"
app="$run/tools/tolvane/tolvane"
jobs=$(nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)
macos=0
[ "$(uname -s)" = Darwin ] && macos=1

if [ -t 1 ]; then
  say() { printf '\033[1m==> %s\033[0m\n' "$*"; }
else
  say() { printf '==> %s\n' "$*"; }
fi
die() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

say "Checking the packages Tolvane needs"
platform_options=()
if [ "$macos" = 1 ]; then
  VCPKG_ROOT=$(bash "$root/scripts/macos/setup.sh" | tail -n 1)
  platform_options=(-DCMAKE_TOOLCHAIN_FILE="$VCPKG_ROOT/scripts/buildsystems/vcpkg.cmake"
    -DVCPKG_TARGET_TRIPLET=x64-osx-11 -DVCPKG_OVERLAY_TRIPLETS="$root/cmake/triplets"
    -DVCPKG_MANIFEST_FEATURES=tests)
  app="$run/tools/tolvane/Tolvane.app/Contents/MacOS/Tolvane"
else
  bash "$root/scripts/setup.sh"
fi

mkdir -p "$run"
say "Building the publisher's tool"
cmake -S "$root" -B "$run" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  ${platform_options[@]+"${platform_options[@]}"} >"$run/configure.log" 2>&1 ||
  die "configuring failed; see $run/configure.log"
cmake --build "$run" --target tolvane-publish -j"$jobs" >"$run/build.log" 2>&1 ||
  die "building tolvane-publish failed; see $run/build.log"

if [ ! -f "$demo/demo.env" ]; then
  say "Making the demo store in $demo"
  rm -rf "$demo"
  mkdir -p "$demo"
  "$publish" demo "$demo/store" --port "${TOLVANE_DEMO_PORT:-8443}"
fi

# The demo's deployment settings, read as data (never sourced).
setting() {
  local value
  value=$(grep -m1 "^$1=" "$demo/demo.env" | cut -d= -f2-) || true
  [ -n "$value" ] || die "$demo/demo.env has no $1; remove $demo to make the demo again"
  printf '%s' "$value"
}
store_url=$(setting TOLVANE_STORE_URL)
list_key=$(setting TOLVANE_LIST_KEY)
extra_root=$(setting TOLVANE_EXTRA_ROOT)
port=$(setting TOLVANE_DEMO_PORT)
# The team the demo's apps are sealed by; empty on a Mac, where they are signed ad hoc.
grep -q '^TOLVANE_TEAM_ID=' "$demo/demo.env" ||
  die "$demo/demo.env has no TOLVANE_TEAM_ID; remove $demo to make the demo again"
team_id=$(grep -m1 '^TOLVANE_TEAM_ID=' "$demo/demo.env" | cut -d= -f2-)

say "Building Tolvane for the demo store $store_url"
cmake -S "$root" -B "$run" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTOLVANE_STORE_URL="$store_url" -DTOLVANE_LIST_KEY="$list_key" \
  -DTOLVANE_EXTRA_ROOT="$extra_root" -DTOLVANE_TEAM_ID="$team_id" \
  ${platform_options[@]+"${platform_options[@]}"} >"$run/configure.log" 2>&1 ||
  die "configuring failed; see $run/configure.log"
# The app, the command-line twin and every host stand-in for the macOS tools (none on a Mac).
targets=(tolvane-cli)
while IFS= read -r standin; do targets+=("$standin"); done < <(ninja -C "$run" -t targets all \
  2>/dev/null | sed -n 's|^\(standins/[^:]*\): .*|\1|p' | sort -u)
have_window=0
if [ "$macos" = 1 ] || [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  have_window=1
  targets+=(tolvane)
fi
cmake --build "$run" --target "${targets[@]}" -j"$jobs" >"$run/build.log" 2>&1 ||
  die "building Tolvane failed; see $run/build.log"

if [ ! -d "$home" ]; then
  say "Making the home folder $home"
  mkdir -p "$home/Applications"
  # Copies from earlier days: one older than the store's (an update), one current, one newer.
  cp -a "$demo/preinstall/." "$home/Applications/"
  HOME="$home" "$cli" set_settings \
    '{"keep_apps_updated":false,"channel":"stable","install_location":"user","start_at_login":false,"theme":"system"}' \
    >/dev/null || die "could not write the demo settings"
fi

server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT
trap 'stop_server; exit 130' INT TERM

say "Serving the demo store on 127.0.0.1:$port"
"$publish" serve "$demo/store" --port "$port" >"$run/store.log" 2>"$run/store-requests.log" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^Serving ' "$run/store.log" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || die "the store did not start: $(cat "$run/store-requests.log")"
  sleep 0.1
done
grep -q '^Serving ' "$run/store.log" || die "the store did not start in time"

if [ "$macos" = 1 ] && ! spctl --status 2>/dev/null | grep -q disabled; then
  say "Gatekeeper assessments are on: the demo's tools are signed ad hoc, not notarized, so installs end with the system's refusal (see docs/macos.md)"
fi

if [ "$have_window" = 1 ]; then
  say "Opening Tolvane (close its window or press Ctrl-C to stop)"
  HOME="$home" "$app" || true
  exit 0
fi

say "No display (DISPLAY and WAYLAND_DISPLAY are unset): doing the same work without a window through tolvane-cli"
# The answers are JSON lines; node (installed by setup.sh) makes them readable.
readable_state='
const lines = require("fs").readFileSync(0, "utf8").trim().split("\n");
const s = JSON.parse(lines[lines.length - 1]).result;
const words = {not_installed: "Not installed", up_to_date: "Installed", update_available: "Update available",
               newer_installed: "Newer installed", unavailable: "Unavailable"};
console.log(`Tolvane ${s.version} (${s.platform}), channel ${s.settings.channel}, installing into ${s.install_root}`);
if (s.catalogue_error) { console.log(`  The list could not be read: ${s.catalogue_error}`); process.exit(0); }
for (const a of s.apps) {
  let line = `  [${["not_installed","update_available"].includes(a.status) ? "x" : " "}] ${a.name.padEnd(10)} ${(words[a.status] || "Unavailable").padEnd(17)}`;
  if (!a.installed && !a.latest) line = line.trimEnd();
  if (a.status === "update_available") line += ` ${a.installed} to ${a.latest}`;
  else if (a.status === "not_installed") line += ` version ${a.latest}` + (a.size ? `, ${(a.size / 1048576).toFixed(1)} MB` : "");
  else if (a.installed) line += ` version ${a.installed}`;
  if (a.error) line += `\n      ${a.error}`;
  console.log(line);
}
const ticked = s.apps.filter(a => ["not_installed", "update_available"].includes(a.status)).map(a => a.id);
require("fs").writeFileSync(process.argv[1], ticked.join("\n"));
'
readable_events='
const rl = require("readline").createInterface({input: process.stdin});
const last = {};
rl.on("line", (text) => {
  let m; try { m = JSON.parse(text); } catch { return; }
  if (m.event === "install-phase") {
    const [word, done, total] = m.payload.phase.split(" ");
    if (word === "downloading" && total) {
      const pct = Math.floor(Number(done) * 100 / Number(total));
      if (pct === last[m.payload.id] || (pct % 25 && pct !== 100)) return;
      last[m.payload.id] = pct;
      console.log(`  ${m.payload.id}: downloading ${pct}% of ${total} bytes`);
    } else console.log(`  ${m.payload.id}: ${word}`);
  } else if (m.event === "install-result") {
    console.log(`  ${m.payload.id}: ${m.payload.ok ? "done" : "failed"} - ${m.payload.message}`);
  } else if (m.error) console.log(`  ${m.error}`);
});
'
ticked_file="$run/ticked.txt"
# Exit status 3: the list could not be had, which the state printed says; the run goes on.
HOME="$home" "$cli" get_state | node -e "$readable_state" "$ticked_file" || [ "$?" -eq 3 ]
ticked=()
while IFS= read -r id || [ -n "$id" ]; do [ -n "$id" ] && ticked+=("$id"); done <"$ticked_file"
if [ "${#ticked[@]}" -eq 0 ]; then
  say "Nothing is ticked: no listed tool can be installed or updated right now"
else
  say "Installing the ticked tools: ${ticked[*]}"
  HOME="$home" "$cli" install "${ticked[@]}" | node -e "$readable_events" || true
  say "The state after the install"
  HOME="$home" "$cli" get_state | node -e "$readable_state" "$ticked_file" || [ "$?" -eq 3 ]
fi
say "Checking the installed copies against the signed list and the system (tolvane-cli verify)"
HOME="$home" "$cli" verify || true
say "Installed apps are in $home/Applications"
