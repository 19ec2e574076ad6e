#!/usr/bin/env bash
# How the recording writer meets the disk: the sound writes (pwrite64 calls of the data, not the
# 4-byte header sizes) and the header and sync calls a second, with their sizes, counted with
# strace over a take of PQX_BENCH_SECONDS (default 10) at 44.1 kHz stereo 16-bit.
set -euo pipefail
source "$(dirname "$0")/server.bash"
recorder=$build/tests/pqx_record
seconds=${PQX_BENCH_SECONDS:-10}
need "$recorder"
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 1; }

sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth $((seconds + 5)) sine 1000 vol 0.5
paplay --latency-msec=300 "$work/tone.wav" &
pids+=($!)
sleep 1
strace -f -qq -y -e trace=pwrite64,fdatasync -o "$work/trace" \
  "$recorder" "$work/take.wav" 2 44100 16 "$seconds" >/dev/null
awk -v s="$seconds" '
  !/take\.wav>/ { next }
  /pwrite64\(/ { n = $NF + 0; if (n > 8) { sound++; bytes += n; if (n < min || !min) min = n; if (n > max) max = n } else header++ }
  /fdatasync\(/ { sync++ }
  END {
    printf "take of %d s, 44.1 kHz stereo 16-bit (%.0f bytes/s)\n", s, 176400
    printf "sound writes:   %6d (%.1f/s), %d to %d bytes, %.0f bytes on average\n", sound, sound/s, min, max, sound ? bytes/sound : 0
    printf "header writes:  %6d (%.1f/s, 4 bytes each)\n", header, header/s
    printf "fdatasync:      %6d (%.1f/s)\n", sync, sync/s
  }' "$work/trace"
