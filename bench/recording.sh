#!/usr/bin/env bash
# The recorder against parecord on the same source in the same run: CPU seconds and peak memory
# of a 60 s take, the main window idle for the same minute, and the time from STOP to a saved
# file after 10 s and after 10 minutes (PQX_BENCH_LONG=0 skips the long take).
set -euo pipefail
source "$(dirname "$0")/server.bash"
recorder=$build/tests/pqx_record
program=$build/phonoquillatix
need "$recorder"
long=${PQX_BENCH_LONG:-1}

length=$((long == 1 ? 640 : 90))
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth "$length" sine 1000 vol 0.5
paplay --latency-msec=300 "$work/tone.wav" &
pids+=($!)
sleep 1

# usage: measure NAME COMMAND... ; leaves NAME.time (GNU time -v) and NAME.out
measure() {
  local name=$1; shift
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1 || true
}
cpu() { awk -F': ' '/User time/{u=$2} /System time/{s=$2} END{printf "%.2f", u+s}' "$work/$1.time"; }
rss() { awk -F': ' '/Maximum resident/{printf "%.1f", $2/1024}' "$work/$1.time"; }
stopms() { awk '/stop-to-saved-ms/{print $2}' "$work/$1.out"; }

if [ "$long" = 1 ]; then
  measure long "$recorder" "$work/long.wav" 2 44100 16 600 &
  longpid=$!
fi
measure recorder "$recorder" "$work/take.wav" 2 44100 16 60 &
a=$!
measure parecord timeout -s INT 60 parecord --file-format=wav --channels=2 --rate=44100 \
  --format=s16le "$work/peer.wav" &
b=$!
if [ -x "$program" ]; then
  # The whole program idle with its window and meter for the same minute, off screen.
  mkdir -p "$work/prog" && cp "$program" "$work/prog/"
  measure idle env QT_QPA_PLATFORM=offscreen timeout -s TERM 60 "$work/prog/phonoquillatix" &
  c=$!
fi
wait $a $b ${c:-}
measure short "$recorder" "$work/short.wav" 2 44100 16 10

printf '%-34s %10s %10s\n' "60 s take, 44.1 kHz stereo 16-bit" "CPU s" "peak MB"
printf '%-34s %10s %10s\n' "recorder (device alone)" "$(cpu recorder)" "$(rss recorder)"
printf '%-34s %10s %10s\n' "parecord" "$(cpu parecord)" "$(rss parecord)"
[ -n "${c:-}" ] && printf '%-34s %10s %10s\n' "program idle, window and meter" "$(cpu idle)" "$(rss idle)"
awk -v r="$(cpu recorder)" -v p="$(cpu parecord)" \
  'BEGIN{ if (p > 0) printf "take CPU ratio recorder/parecord: %.2f (target <= 1.5)\n", r/p }'
awk -v r="$(rss recorder)" -v p="$(rss parecord)" \
  'BEGIN{ printf "peak memory ratio recorder/parecord: %.2f\n", r/p }'
printf 'STOP to saved after 10 s: %s ms, peak %s MB\n' "$(stopms short)" "$(rss short)"
if [ "$long" = 1 ]; then
  wait "$longpid"
  printf 'STOP to saved after 10 min: %s ms, peak %s MB\n' "$(stopms long)" "$(rss long)"
  awk -v l="$(stopms long)" -v s="$(stopms short)" \
    'BEGIN{ if (s > 0) printf "STOP-to-saved ratio 10 min / 10 s: %.2f (target <= 1.2)\n", l/s }'
fi
