#!/usr/bin/env bash
# Starts draveltows-gui twice on a virtual X display with a window manager. The first copy starts
# its service and minimises itself (the display has no notification area); the second start must
# end with code 0 and bring the first copy's window back as the active window.
# Usage: second_start_test.sh <draveltows-gui>
set -euo pipefail
exe=$(realpath "$1")

for tool in Xvfb openbox xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Polls a command until it succeeds, for up to $1 tenths of a second.
poll() {
  local tries=$1
  shift
  for ((i = 0; i < tries; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# A display number of Xvfb's own choice, so that parallel runs do not meet.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
poll 100 test -s "$work/display" || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=xcb

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
poll 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
  { echo "FAIL: the window manager did not start"; exit 1; }

port=$((20000 + ($$ + 7) % 20000))
cat >"$work/DraveltoWS.ini" <<INI
[Default]
PortNumber=$port
[Database]
Backend=sqlite
Server=service.db
INI
cd "$work"

"$exe" --config DraveltoWS.ini --dev-certificate >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")

# The window of the first copy, found by its title and process.
window_of_first() {
  local id
  for id in $(xprop -root _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*'); do
    if xprop -id "$id" _NET_WM_PID | grep -q "= $first\$" && xprop -id "$id" WM_NAME | grep -q '"Dravelto WS"'; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
hidden() { xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN; }
active_window() { xprop -root _NET_ACTIVE_WINDOW | grep -o '0x[0-9a-f]*'; }

poll 300 window_of_first || { echo "FAIL: no window of the first copy"; cat "$work/first.log"; exit 1; }
win=$(window_of_first)
# Started: the service listens and the window has gone to the task bar.
poll 300 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" || { echo "FAIL: the service did not start"; cat "$work/first.log"; exit 1; }
poll 100 hidden "$win" || { echo "FAIL: the first window was not minimised after start"; exit 1; }

set +e
timeout 30 "$exe" --config DraveltoWS.ini >"$work/second.log" 2>&1
code=$?
set -e
[ "$code" -eq 0 ] || { echo "FAIL: the second start ended with $code"; cat "$work/second.log"; exit 1; }
kill -0 "$first" || { echo "FAIL: the first copy ended"; exit 1; }

is_active() { [ "$((16#${win#0x}))" -eq "$(($(active_window)))" ] && ! hidden "$win"; }
poll 100 is_active || {
  echo "FAIL: the first window is not the active one (active $(active_window), window $win)"
  xprop -id "$win" _NET_WM_STATE
  exit 1
}
echo "second start: exit 0, first window $win restored and active"
echo "1 passed, 0 failed"
