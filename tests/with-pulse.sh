#!/usr/bin/env bash
# Runs a command beside a private PulseAudio server whose only microphone is
# a 440 Hz sine wave. Without pulseaudio the command runs alone (its tests
# then skip, as they find no PULSE_SERVER).
set -euo pipefail

if ! command -v pulseaudio >/dev/null 2>&1; then
  unset PULSE_SERVER
  exec "$@"
fi

dir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

export HOME="$dir" XDG_RUNTIME_DIR="$dir" PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir"
export PULSE_SERVER="unix:$dir/native"
# The server keeps off the session bus: it would claim a name there that only
# one server per bus can hold, and tests beside each other share a bus.
DBUS_SESSION_BUS_ADDRESS=disabled: pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --log-target=stderr --log-level=error \
  -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
  -L "module-null-sink" \
  -L "module-sine-source source_name=sine frequency=440 rate=22050" &
pid=$!

for _ in $(seq 100); do
  [ -S "$dir/native" ] && pactl info >/dev/null 2>&1 && break
  sleep 0.05
done
pactl info >/dev/null 2>&1 || { echo "the private PulseAudio server did not start" >&2; exit 1; }

"$@"
