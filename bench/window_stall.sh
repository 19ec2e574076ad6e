#!/usr/bin/env bash
# How long the window stalls while an action runs (first activation, RECORD, STOP, REPLAY, STOP
# replay), as the delay of a command sent every 2 ms on its own connection, which the window
# answers from its GUI thread; on each server. Target: median at most 16 ms, worst at most 30.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PQX_BUILD_DIR:-$root/build}
program="$build/tests/test_remote"
[ -x "$program" ] || { echo "$(basename "$0"): build $program first" >&2; exit 1; }
for server in pulseaudio pipewire; do
  echo "-- $server"
  QT_QPA_PLATFORM=offscreen PQX_SOURCE_DIR="$root" PQX_BUILD_DIR="$build" \
    PQX_SOUND_SERVER=$server "$program" --gtest_filter='RemoteSocket.NoActionMakesTheWindowWait' |
    sed -n 's/^stall //p'
done
