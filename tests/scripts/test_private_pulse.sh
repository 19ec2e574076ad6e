#!/usr/bin/env bash
# The private servers of the benchmarks (scripts/private-pulse) carry what is played into the
# sink on into their default source, on PulseAudio and PipeWire alike: a figure measured on a
# silent source would leave out the meter's drawing and the take's sound.
set -euo pipefail
src=${PQX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
work=$(mktemp -d)
player=""
cleanup() {
  [ -z "$player" ] || kill "$player" 2>/dev/null || true
  [ -n "${PQX_PULSE_DIR:-}" ] && "$src/scripts/private-pulse" stop || true
  rm -rf "$work"
}
trap cleanup EXIT
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XAUTHORITY
export HOME=$work
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 120 sine 1000 vol 0.5
for server in pulseaudio pipewire; do
  eval "$(PQX_SERVER=$server "$src/scripts/private-pulse" start)"
  paplay --latency-msec=50 "$work/tone.wav" &
  player=$!
  # A second of the default source, once the tone has reached it (no time bound: the capture
  # ends when it has that second, whenever that is).
  { parec --latency-msec=20 --rate=44100 --channels=2 --format=s16le 2>/dev/null || true; } |
    head -c $((4 * 44100 * 3)) | tail -c $((4 * 44100)) >"$work/source.raw"
  peak=$(sox -t raw -r 44100 -c 2 -b 16 -e signed-integer "$work/source.raw" -n stat 2>&1 |
    awk '/^Maximum amplitude/{print $3}')
  kill "$player" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
  player=""
  "$src/scripts/private-pulse" stop
  unset PQX_PULSE_DIR
  echo "$server: the source's peak is $peak of full scale (the tone's is 0.5)"
  awk -v p="$peak" 'BEGIN{exit !(p > 0.45 && p < 0.55)}' ||
    { echo "$server: the private server's source does not carry the tone" >&2; exit 1; }
done
