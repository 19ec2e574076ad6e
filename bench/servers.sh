#!/usr/bin/env bash
# The recorder on both sound servers in one run, each private and started the same way (null
# sink "vsink", source "vmic" remapped from its monitor, a silent stream keeping the sink busy):
# the whole program's CPU per recorded minute of a mono 44.1 kHz 16-bit take beside parecord's
# on the same source at the same time (bench/take.sh on each server, PQX_BENCH_SECONDS long, 30
# by default; PQX_BENCH_TAKES= skips them), and the sound STOP loses and how long it waits for
# it, medians of 10 takes of the recording device.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${PQX_BUILD_DIR:-$root/build}
recorder=$build/tests/pqx_record
[ -x "$recorder" ] || { echo "build the pqx_record target first" >&2; exit 1; }
seconds=${PQX_BENCH_SECONDS:-30}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# usage: start_server pulseaudio|pipewire DIR ; sets PULSE_SERVER, appends to pids
start_server() {
  local kind=$1 dir=$2
  mkdir -p "$dir" && chmod 700 "$dir"
  # Never the caller's desktop: no session bus of the caller, no display.
  local -a clean=(env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u DBUS_SYSTEM_BUS_ADDRESS
    XDG_RUNTIME_DIR="$dir" HOME="$dir")
  if [ "$kind" = pulseaudio ]; then
    "${clean[@]}" DBUS_SESSION_BUS_ADDRESS=disabled: pulseaudio --daemonize=no \
      --exit-idle-time=-1 -n --use-pid-file=no --disable-shm=yes --log-target=stderr \
      --log-level=error --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
      >/dev/null 2>&1 </dev/null &
    pids+=($!)
    export PULSE_SERVER="unix:$dir/native"
  else
    # The session manager needs a session bus: a private one.
    "${clean[@]}" dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" \
      >/dev/null 2>&1 </dev/null &
    pids+=($!)
    for _ in $(seq 50); do [ -S "$dir/bus" ] && break; sleep 0.1; done
    clean+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" PIPEWIRE_LOG_LEVEL=E)
    "${clean[@]}" pipewire >/dev/null 2>&1 </dev/null &
    pids+=($!)
    for _ in $(seq 50); do [ -e "$dir/pipewire-0" ] && break; sleep 0.1; done
    "${clean[@]}" wireplumber >/dev/null 2>&1 </dev/null &
    pids+=($!)
    "${clean[@]}" pipewire-pulse >/dev/null 2>&1 </dev/null &
    pids+=($!)
    export PULSE_SERVER="unix:$dir/pulse/native"
  fi
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl load-module module-null-sink sink_name=vsink \
    sink_properties=device.description=Virtual_Speakers >/dev/null
  pactl load-module module-remap-source master=vsink.monitor source_name=vmic \
    source_properties=device.description=Virtual_Microphone >/dev/null
  for _ in $(seq 100); do pactl list short sources | grep -q $'\tvmic\t' && break; sleep 0.1; done
  pactl set-default-sink vsink
  pactl set-default-source vmic
  pacat --playback --latency-msec=20 --rate=44100 --channels=2 --format=s16le </dev/zero \
    >/dev/null 2>&1 &
  pids+=($!)
  sleep 1.5 # a fresh server delivers late for about its first second
}

median() { sort -g | awk '{a[NR]=$1} END{ if (NR) print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2) }'; }

for kind in ${PQX_BENCH_TAKES-pulseaudio pipewire}; do
  echo "== $kind: whole program"
  PQX_SERVER=$kind TAKE_SECONDS=$seconds TAKE_CHANNELS=1 "$here/take.sh" || true
done

median() { sort -g | awk '{a[NR]=$1} END{ if (NR) print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2) }'; }
printf '%-11s %16s %14s %16s %14s\n' server "STOP lost ms" "(min..max)" "STOP waits ms" "(min..max)"
for kind in pulseaudio pipewire; do
  before=${#pids[@]}
  start_server "$kind" "$work/$kind"
  sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 60 sine 440 vol 0.5
  paplay --latency-msec=300 "$work/tone.wav" &
  player=$!
  sleep 1
  # STOP at 10 moments that are no multiple of any fragment.
  : >"$work/lost"
  : >"$work/wait"
  for i in $(seq 0 9); do
    length=$(awk -v i="$i" 'BEGIN{printf "%.3f", 0.7 + 0.023 * i}')
    out=$("$recorder" "$work/stop.wav" 1 44100 16 "$length")
    take=$(awk '/^take-ms/{print $2}' <<<"$out")
    awk '/^stop-to-saved-ms/{print $2}' <<<"$out" >>"$work/wait"
    got=$(soxi -D "$work/stop.wav")
    awk -v t="$take" -v g="$got" 'BEGIN{printf "%.2f\n", t - g * 1000}' >>"$work/lost"
  done
  kill "$player" 2>/dev/null || true
  printf '%-11s %16s %14s %16s %14s\n' "$kind" "$(median <"$work/lost")" \
    "($(sort -g "$work/lost" | head -1)..$(sort -g "$work/lost" | tail -1))" \
    "$(median <"$work/wait")" "($(sort -g "$work/wait" | head -1)..$(sort -g "$work/wait" | tail -1))"
  for p in "${pids[@]:$before}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.5
done
echo "targets: CPU ratio recorder/parecord <= 1.5; STOP lost <= 15 ms (median of 10)"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
