#!/usr/bin/env bash
# On a native Wayland compositor that never activates a window it was not asked to, the window's
# first activation still runs: the caption is set and the meter moves within 2 s.
set -euo pipefail
build=${PQX_BUILD_DIR:?}
version=$(sed -n 's/.*ProgramVersion\[\] = "\(.*\)";/\1/p' "$build/generated/core/Version.h")
src=${PQX_SOURCE_DIR:?}
command -v weston >/dev/null || { echo "weston is not installed (scripts/install-deps)"; exit 1; }
work=$(mktemp -d)
chmod 700 "$work"
weston_pid=""
cleanup() {
  [ -n "${PQX_PULSE_DIR:-}" ] && "$src/scripts/private-pulse" stop || true
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

eval "$("$src/scripts/private-pulse" start)"
export XDG_RUNTIME_DIR=$work
env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=disabled: \
  weston --backend=headless-backend.so --socket=pqx-wayland --idle-time=0 >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [ -S "$work/pqx-wayland" ] && break; sleep 0.1; done
[ -S "$work/pqx-wayland" ] || { echo "weston did not start:"; cat "$work/weston.log"; exit 1; }

mkdir "$work/program"
out=$(env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=pqx-wayland \
  DBUS_SESSION_BUS_ADDRESS=disabled: timeout 30 "$build/tests/pqx_window_probe" "$work/program" 2000)
echo "$out"
grep -qxF "caption=Phonoquillatix V$version[DX]" <<<"$out" || { echo "FAIL: the caption was not set"; exit 1; }
buffers=$(sed -n 's/^buffers=//p' <<<"$out")
# A silent source hands the window one buffer; more follow only when the level changes.
[ "${buffers:-0}" -ge 1 ] || { echo "FAIL: the meter did not run"; exit 1; }
echo "ok"
