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

# Polled rather than --sync: a search can meet another test's window as it
# closes and fail with BadWindow.
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --pid "$pid" --name "^Nolder Medical$" 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear"; cat "$log"; exit 1; }
geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry"
grep -q "Position: 10,10 " <<<"$geometry" || { echo "unexpected window place"; exit 1; }
grep -q "Geometry: 1280x720" <<<"$geometry" || { echo "unexpected window size"; exit 1; }
kill -0 "$pid" || { echo "the application exited"; cat "$log"; exit 1; }
