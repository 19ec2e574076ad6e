#!/usr/bin/env bash
# CPU of a take of the whole program (44.1 kHz stereo 16-bit, TAKE_CHANNELS=1 for mono; started
# and stopped by remote command, window shown and meter running) beside parecord recording the
# same source at the same time, on a private display and sound server (PQX_SERVER=pipewire for
# PipeWire) while a tone plays into the source. Both sides count every thread (perf's
# task-clock) and their start-up: the recorder from just before RECORD until the take's writer
# has ended after STOP, less what an identical recorder left idle used meanwhile (the active
# window of a second display); parecord for its whole run. TAKE_SECONDS (default 20; 60 for the
# full figure).
set -euo pipefail
source "$(dirname "$0")/session.bash"
seconds=${TAKE_SECONDS:-20}
channels=${TAKE_CHANNELS:-2}
remote=$build/phonoquillatix-remote
need "$remote"
sox -n -t raw -r 44100 -c 2 -b 16 -e signed-integer - synth $((seconds + 60)) sine 1000 vol 0.5 \
  2>/dev/null | pacat --playback --latency-msec=50 --rate=44100 --channels=2 --format=s16le &
pids+=($!)
if [ "$channels" = 1 ]; then
  # The format comes from the settings file beside the program: mono, 44100 Hz, 16 bits.
  printf '%s\r\n' "[PHONOQUILLATIX V1.1.3 DX]" "SETTINGS=100,100,0,0," \
    "LASTFILE=$work/app/MyRecord.wav" "FORMAT=0,3,1," "OVERWRITE=N" >"$work/app/phonoquillatix.ini"
fi
# The twin first: remote commands go to the recorder started last. It is the active window of
# a display of its own, as the recorder is of the first: an inactive twin would not blink its
# text cursor, and the recorder's take would be charged with its cursor.
second_display
(cd "$work/twin" && DISPLAY=$display2 exec "$twin") >/dev/null 2>&1 &
idle_pid=$!
pids+=($idle_pid)
DISPLAY=$display2 activate $idle_pid
wait_for_captures 1
(cd "$work/app" && exec "$app") >/dev/null 2>&1 &
rec=$!
pids+=($rec)
activate $rec
wait_for_captures 2
server=$(pactl info | sed -n 's/^Server Name: //p')
load
cpu_begin rec $rec
cpu_begin twin $idle_pid
"$remote" "Quorvax record" >/dev/null
perf stat -x, -e task-clock -o "$work/peer.perf" parecord --file-format=wav --channels="$channels" \
  --rate=44100 --format=s16le "$work/peer.wav" &
peer=$!
pids+=($peer)
t0=$(date +%s.%N)
sleep "$seconds"
"$remote" "Quorvax stop" >/dev/null
t1=$(date +%s.%N)
child=$(cat /proc/$peer/task/$peer/children 2>/dev/null || true)
[ -z "$child" ] || kill -INT $child
wait $peer || true
# The writer thread ends once it has written the rest and the final header.
for _ in $(seq 50); do
  [ "$(awk '/^Threads/{print $2}' /proc/$rec/status)" -le "$(awk '/^Threads/{print $2}' /proc/$idle_pid/status)" ] && break
  sleep 0.1
done
r=$(cpu_end rec) i=$(cpu_end twin)
[ -z "${PQX_BENCH_DEBUG:-}" ] || { cat "$work/rec.perf" "$work/twin.perf"; echo "r=$r i=$i"; } >&2
p=$(cpu_ms "$work/peer.perf")
load
wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b - a}')
bytes=$((channels * 2 * 44100))
rs=$(awk -v b="$(stat -c %s "$work/app/MyRecord.wav" 2>/dev/null || echo 44)" -v r=$bytes 'BEGIN{printf "%.1f", (b - 44) / r}')
ps=$(awk -v b="$(stat -c %s "$work/peer.wav" 2>/dev/null || echo 44)" -v r=$bytes 'BEGIN{printf "%.1f", (b - 44) / r}')
# The twin's figure is taken off the recorder's: without it the recorder's would be flattered
# by nothing, or inflated by its meter.
awk -v i="$i" 'BEGIN{exit !(i > 0)}' ||
  { echo "take.sh: no ratio: the idle twin measured nothing" >&2; exit 1; }
added=$(awk -v r="$r" -v i="$i" 'BEGIN{print r - i}')
echo "a ${seconds} s take on $server, 44.1 kHz $channels ch 16-bit; files hold $rs s (recorder) and $ps s (parecord):"
echo "    recorder $r ms during the take less the idle twin's $i ms; per recorded minute:"
compare "CPU-s per recorded minute" s \
  "$(awk -v a="$added" -v w="$wall" 'BEGIN{print a / 1000 / w * 60}')" parecord \
  "$(awk -v p="$p" -v w="$wall" 'BEGIN{print p / 1000 / w * 60}')" 1.5
