#!/usr/bin/env bash
# The whole program's memory during a take with the RECORD caption blinking, off screen: peak
# and current resident size after PQX_BENCH_FIRST seconds (default 60) and after
# PQX_BENCH_LAST seconds (default 180; 600 for the ten-minute take). A style that kept an
# image per blink would show here as growth between the two.
set -euo pipefail
source "$(dirname "$0")/server.bash"
program=$build/phonoquillatix
sender=$build/phonoquillatix-remote
first=${PQX_BENCH_FIRST:-60}
last=${PQX_BENCH_LAST:-180}
need "$program" "$sender"

mkdir -p "$work/prog" "$work/run" && chmod 700 "$work/run" && cp "$program" "$work/prog/"
export XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen
(cd "$work/prog" && exec ./phonoquillatix) >"$work/out" 2>&1 &
recorder=$!
pids+=($recorder)
for _ in $(seq 100); do [ -S "$work/run/TFormQuorvax" ] && break; sleep 0.1; done
[ "$("$sender" "Quorvax record")" = 1 ] || { echo "the recorder did not take the command" >&2; exit 1; }
start=$(date +%s)
sample() {
  awk -v at="$1" '/VmHWM/{h=$2} /VmRSS/{r=$2} END{printf "%6d s  peak %7.1f MB  now %7.1f MB\n", at, h/1024, r/1024}' "/proc/$recorder/status"
}
sleep "$first"; a=$(sample "$first"); echo "$a"
sleep $((last - first)); b=$(sample "$last"); echo "$b"
"$sender" "Quorvax stop" >/dev/null
take=$(find "$work/prog" -name '*.wav' -printf '%s\n' | head -1)
echo "$a" "$b" | awk -v take="${take:-0}" '{printf "peak growth from %d s to %d s: %.1f MB (target <= 1 MB); take %.1f MB\n", $1, $9, $12 - $4, take/1048576}'
