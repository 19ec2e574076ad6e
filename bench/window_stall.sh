#!/usr/bin/env bash
# How long the window stalls while an action runs (first activation, RECORD, STOP, REPLAY, STOP
# replay), as the delay of a command sent every 2 ms on its own connection, which the window
# answers from its GUI thread; on each server, then with the server frozen by SIGSTOP (the
# first activation and RECORD, whose opens fail at their deadline), then STOP after a long take
# (STALL_TAKE_SECONDS, default 60; 1200 for the 20-minute figure). Targets: median at most
# 16 ms and worst at most 30 ms; with a frozen server at most 50 ms.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PQX_BUILD_DIR:-$root/build}
program="$build/tests/test_remote"
[ -x "$program" ] || { echo "$(basename "$0"): build $program first" >&2; exit 1; }
take=${STALL_TAKE_SECONDS:-60}
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
run() { # SERVER FILTER [ENV...]
  local server=$1 filter=$2
  shift 2
  # A figure over the test's own generous bound fails the test; the figures are shown all the
  # same.
  { env QT_QPA_PLATFORM=offscreen PQX_SOURCE_DIR="$root" PQX_BUILD_DIR="$build" \
    PQX_SOUND_SERVER="$server" "$@" "$program" --gtest_filter="$filter" 2>&1 || true; } |
    sed -n 's/^stall //p' |
    awk '{ worst = $(NF - 4); limit = ($2 == "frozen:") ? 50 : 30
           sub(/ *$/, ""); printf "  %s   (target median <= 16 ms, worst <= %d ms)%s\n", $0, limit,
           (worst + 0 > limit ? "  OVER" : "") }'
}
for server in pulseaudio pipewire; do
  echo "-- $server"
  run $server 'RemoteSocket.NoActionMakesTheWindowWait:RemoteSocket.AFrozenServerMakesNoActionWait'
  run $server 'RemoteSocket.NoActionMakesTheWindowWait' PQX_STALL_TAKE_SECONDS="$take" | grep 'STOP after'
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
