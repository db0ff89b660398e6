#!/usr/bin/env bash
# Takes the pictures of the operator window shown in the README (docs/screenshots/) on a virtual
# display: Xvfb, a window manager and a notification area, with Turkish dates on the console.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(xvfb openbox trayer curl)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${DRV_BUILD_DIR:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" gui_screenshots

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x640x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=xcb
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 1
trayer --edge bottom --align right --widthtype request --height 28 --SetDockType true --transparent false \
  --tint 0xd8d8d8 >/dev/null 2>&1 &
pids+=($!)
sleep 1
LANG=tr_TR.UTF-8 LC_ALL=tr_TR.UTF-8 "$build/tests/app/gui_screenshots" docs/screenshots
