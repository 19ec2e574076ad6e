#!/usr/bin/env bash
# On a native Wayland compositor (a headless weston, no X display offered) the program runs, and
# closing it leaves the settings' position as it was: Wayland never tells a window where it is,
# so what X11 last gave stays for the next run there. A settings file without a position gets
# one inside the screen, never 0,0.
set -euo pipefail
build=${PQX_BUILD_DIR:?}
src=${PQX_SOURCE_DIR:?}
command -v weston >/dev/null || { echo "weston is not installed (scripts/install-deps)"; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  [ -n "${app:-}" ] && kill -9 "$app" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${PQX_PULSE_DIR:-}" ] && "$src/scripts/private-pulse" stop || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*"; for f in "$work"/*.log; do echo "== $f"; cat "$f"; done; exit 1; }

mkdir -p "$work/runtime" "$work/home" "$work/program"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS=disabled:
unset DISPLAY XAUTHORITY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_CURRENT_DESKTOP
cp "$build/phonoquillatix" "$build/phonoquillatix.htm" "$work/program/"

weston --backend=headless-backend.so --use-pixman --socket=pqx-wayland --idle-time=0 \
  >"$work/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pqx-wayland" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/pqx-wayland" ] || fail "weston did not start"
eval "$("$src/scripts/private-pulse" start)"

# Starts the program under Wayland, then closes it through the command socket.
run_and_close() {
  (cd "$work" && WAYLAND_DISPLAY=pqx-wayland QT_QPA_PLATFORM=wayland exec "$work/program/phonoquillatix") \
    >"$work/app.log" 2>&1 &
  app=$!
  local answered=""
  for _ in $(seq 150); do
    if answered=$("$build/phonoquillatix-remote" "Quorvax hello" 2>/dev/null); then break; fi
    kill -0 "$app" 2>/dev/null || fail "the program ended by itself"
    sleep 0.1
  done
  [ "$answered" = 0 ] || fail "the program did not answer: '$answered'"
  # Held open for the time given: long enough for the window to be mapped and for the
  # program to give up placing it, which a compositor never lets it do.
  sleep "$1"
  answered=$("$build/phonoquillatix-remote" "Quorvax close" 2>/dev/null || true)
  [ "$answered" = 3 ] || fail "close was not answered 3: '$answered'"
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$app" 2>/dev/null || fail "the program did not end"
  app=""
}
ini="$work/program/phonoquillatix.ini"
settings_line() { sed -n 2p "$ini" | tr -d '\r'; }

printf 'SETTINGS=262,300,0,0,\r\n' >"$ini"
chmod 444 "$ini"
run_and_close 6
[ "$(settings_line)" = "SETTINGS=262,300,0,0," ] || fail "position changed: $(settings_line)"

rm -f "$ini"
run_and_close 1
line=$(settings_line)
[[ "$line" =~ ^SETTINGS=(-?[0-9]+),(-?[0-9]+),0,0,$ ]] || fail "no position line: $line"
[ "$line" != "SETTINGS=0,0,0,0," ] || fail "a position nobody gave: $line"
