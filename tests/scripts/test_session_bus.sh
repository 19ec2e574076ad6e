#!/usr/bin/env bash
# The sound tests pass inside a desktop session: a session bus on which another sound server
# already owns org.PulseAudio1, and a display. Their private servers must use neither; a server
# that registers on the desktop's bus finds the name taken and ends.
set -euo pipefail
build=${PQX_BUILD_DIR:?}
src=${PQX_SOURCE_DIR:?}
work=$(mktemp -d)
bus_pid=""
owner_pid=""
cleanup() {
  [ -n "${PQX_PULSE_DIR:-}" ] && "$src/scripts/private-pulse" stop || true
  [ -n "$owner_pid" ] && kill "$owner_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" \
  --print-address=3 3>"$work/address" 2>"$work/bus.log" &
bus_pid=$!
for _ in $(seq 100); do [ -s "$work/address" ] && break; sleep 0.1; done
[ -s "$work/address" ] || { echo "the session bus did not start"; cat "$work/bus.log"; exit 1; }
address=$(head -n 1 "$work/address")

# The desktop's sound server, as far as the bus can tell. A pipe keeps it holding the name.
mkfifo "$work/hold"
DBUS_SESSION_BUS_ADDRESS=$address "$build/tests/pqx_own_bus_name" org.PulseAudio1 \
  <"$work/hold" >"$work/owner.out" 2>&1 &
owner_pid=$!
exec 4>"$work/hold"
for _ in $(seq 100); do grep -q owned "$work/owner.out" 2>/dev/null && break; sleep 0.1; done
grep -q owned "$work/owner.out" || { echo "could not claim the name:"; cat "$work/owner.out"; exit 1; }
# A later claim really is refused while it is held.
if DBUS_SESSION_BUS_ADDRESS=$address "$build/tests/pqx_own_bus_name" org.PulseAudio1 </dev/null >/dev/null 2>&1; then
  echo "a second owner got org.PulseAudio1"; exit 1
fi

# The tests, started as from a terminal of that session. The display does not exist: a server
# that tried it would fail or hang instead of passing.
export DBUS_SESSION_BUS_ADDRESS=$address DISPLAY=:4242 WAYLAND_DISPLAY=wayland-4242 XAUTHORITY=$work/none
export QT_QPA_PLATFORM=offscreen
"$build/tests/test_replay" --gtest_filter='ReplayPlayer.NoticesOfOneReplayThatRunsToItsEnd:Replay.PlaysTheLastFileToTheOutputAndRestoresTheButtons'
"$build/tests/test_recording_faults" --gtest_brief=1 \
  --gtest_filter='Recording.SizeLimitStopsAndSavesTheTake'

# The tools' private server as well.
eval "$("$src/scripts/private-pulse" start)"
pactl info | grep -q '^Default Source: vsink.monitor$'
"$src/scripts/private-pulse" stop
unset PQX_PULSE_DIR
# The desktop's name is still held by its owner.
kill -0 "$owner_pid"
