# Sourced by the benchmarks: the source and build folders, a scratch folder ($work), a private
# sound server, and on exit the end of every process listed in pids, of the server and of the
# scratch folder. Nothing here meets the caller's desktop (session bus, sound server, home).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PQX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${PQX_PULSE_DIR:-}" ] && "$root/scripts/private-pulse" stop || true
  rm -rf "$work"
}
trap cleanup EXIT
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY XAUTHORITY
export DBUS_SESSION_BUS_ADDRESS=disabled: HOME="$work"
eval "$("$root/scripts/private-pulse" start)"

# Fails the benchmark with a hint when one of the named programs has not been built.
need() {
  for f in "$@"; do
    [ -x "$f" ] || { echo "$(basename "$0"): build $f first" >&2; exit 1; }
  done
}

# Capture streams of clients; PipeWire's remapped source is a capture of its own, of no client.
captures() { pactl list short source-outputs | awk '$3 != "-"' | wc -l; }

# Waits up to SECONDS (default 10) until at least N capture streams run on the server; fails
# the benchmark when they do not, then leaves them 2 s to settle.
wait_for_captures() { # N [SECONDS]
  for _ in $(seq $((${2:-10} * 10))); do
    [ "$(captures)" -ge "$1" ] && break
    sleep 0.1
  done
  [ "$(captures)" -ge "$1" ] || {
    echo "$(basename "$0"): fewer than $1 captures are running" >&2
    [ -z "${DISPLAY:-}" ] || xwininfo -root -tree 2>/dev/null | grep -o '"[^"]*"' | sort -u >&2
    exit 1
  }
  sleep 2
}

# One figure beside its floor: "recorder X UNIT   FLOOR-NAME Y UNIT   ratio R (target)". A side
# that measured nothing (0 or less) gets no ratio: the line says which, and the benchmark fails.
compare() { # LABEL UNIT RECORDER FLOOR-NAME FLOOR TARGET
  awk -v label="$1" -v unit="$2" -v r="$3" -v name="$4" -v f="$5" -v target="$6" 'BEGIN {
    printf "  %-28s recorder %9.3f %s   %s %9.3f %s   ", label, r, unit, name, f, unit
    if (r <= 0 || f <= 0) {
      printf "no ratio: %s measured nothing\n", (r <= 0 ? "the recorder" : name); exit 1
    }
    printf "ratio %5.2f   (target at most %s)\n", r / f, target }'
}
