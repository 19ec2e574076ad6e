#!/usr/bin/env bash
# CPU and peak memory of replaying a 30-second 44.1 kHz stereo 16-bit WAV to the default output:
# the replay player (bench_replay) beside paplay, in turns on a private sound server, each with
# the server's CPU meanwhile.
set -euo pipefail
source "$(dirname "$0")/server.bash"
bench=$build/bench/bench_replay
need "$bench"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 30 sine 440 vol 0.5

measure() { # label, command...
  local label=$1 s0 s1; shift
  s0=$(server_ns)
  /usr/bin/time -f "%U %S %M %e" -o "$work/time" "$@" >/dev/null 2>&1
  s1=$(server_ns)
  read -r user sys rss wall <"$work/time"
  printf '%-14s CPU %5.2f s + server %5.2f s   peak RSS %6.1f MB   wall %5.1f s   load %s\n' \
    "$label" "$(echo "$user + $sys" | bc)" "$(awk -v a="$s0" -v b="$s1" 'BEGIN{print (b - a) / 1e9}')" \
    "$(echo "scale=1; $rss / 1024" | bc)" "$wall" "$(loadavg)"
}
for _ in 1 2 3; do
  PQX_BENCH_WAV="$work/tone.wav" measure "bench_replay" "$bench"
  measure "paplay" paplay "$work/tone.wav"
done
