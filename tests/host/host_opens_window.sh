#!/usr/bin/env bash
# Starts NolderParvex on the test display and checks that its window appears
# with the size and place the host gives it.
set -euo pipefail
exe=$1
if [ -z "${NP_TEST_DISPLAY:-}" ]; then
  echo "no test display (run under scripts/with-test-services)"; exit 77
fi
export DISPLAY=$NP_TEST_DISPLAY QT_QPA_PLATFORM=xcb
log=$(mktemp)
"$exe" >"$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -f "$log"' EXIT

window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name "^Nolder Medical$" | head -n 1) || {
  echo "the window did not appear"; cat "$log"; exit 1; }
geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry"
grep -q "Position: 10,10 " <<<"$geometry" || { echo "unexpected window place"; exit 1; }
grep -q "Geometry: 1280x720" <<<"$geometry" || { echo "unexpected window size"; exit 1; }
kill -0 "$pid" || { echo "the application exited"; cat "$log"; exit 1; }
