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

# The private server's processes: pulseaudio, or pipewire-pulse, pipewire and wireplumber.
server_pids() {
  local f
  for f in server pipewire session; do
    [ -f "$PQX_PULSE_DIR/$f.pid" ] && cat "$PQX_PULSE_DIR/$f.pid"
  done
  return 0
}
# CPU time in nanoseconds of every thread of the server's processes so far; a difference of two
# is what the server spent meanwhile, whoever it served. The server's threads live as long as
# it does, so none is missed.
server_ns() {
  local p t n=0
  for p in $(server_pids); do
    for t in /proc/"$p"/task/*/schedstat; do
      n=$((n + $(cut -d' ' -f1 "$t" 2>/dev/null || echo 0)))
    done
  done
  echo "$n"
}
server_name() { pactl info | sed -n 's/^Server Name: //p'; }
loadavg() { cut -d' ' -f1 /proc/loadavg; }

# The peak (of full scale) of a second of the default source, once it has run for two: a
# benchmark that measures sound checks that sound is there.
source_peak() {
  { parec --latency-msec=20 --rate=44100 --channels=2 --format=s16le 2>/dev/null || true; } |
    head -c $((4 * 44100 * 3)) | tail -c $((4 * 44100)) >"$work/source.raw"
  sox -t raw -r 44100 -c 2 -b 16 -e signed-integer "$work/source.raw" -n stat 2>&1 |
    awk '/^Maximum amplitude/{print $3}'
}
# The peak of a WAV file (of full scale), 0 when it holds nothing.
wav_peak() { sox "$1" -n stat 2>&1 | awk '/^Maximum amplitude/{p = $3} END{print p + 0}'; }
# Fails the benchmark, without a ratio, when a side measured silence where a tone plays.
refuse_silence() { # WHAT PEAK
  awk -v p="$2" 'BEGIN{exit !(p >= 0.1)}' || {
    echo "$(basename "$0"): no ratio: $1 heard silence (peak $2 of full scale, the tone's 0.5)" >&2
    exit 1
  }
}

# Medians of columns: "median FILE COLUMN".
median_of() {
  awk -v c="$2" '{print $c}' "$1" | sort -g |
    awk '{a[NR] = $1} END{ if (NR) print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2); else print 0 }'
}

# One figure of the whole machine beside its floor's: each side is its own processes plus the
# sound server's, measured in turns so that the server's figure is that side's alone.
#   LABEL UNIT PROGRAM SERVER FLOOR-NAME FLOOR FLOOR-SERVER TARGET LOAD
# A side that measured nothing gets no ratio: the line says which, and the benchmark fails.
compare_whole() {
  awk -v label="$1" -v unit="$2" -v r="$3" -v rs="$4" -v name="$5" -v f="$6" -v fs="$7"     -v target="$8" -v load="$9" 'BEGIN {
    printf "  %s (load %s)\n", label, load
    printf "    recorder %10.3f %s = program %9.3f + server %9.3f\n", r + rs, unit, r, rs
    printf "    %-8s %10.3f %s = program %9.3f + server %9.3f\n", name, f + fs, unit, f, fs
    if (r <= 0 || f <= 0) {
      printf "    no ratio: %s measured nothing\n", (r <= 0 ? "the recorder" : name); exit 1
    }
    printf "    ratio %5.2f  (target at most %s)%s\n", (r + rs) / (f + fs), target,
      ((r + rs) / (f + fs) > target ? "  NOT MET" : "") }'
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
