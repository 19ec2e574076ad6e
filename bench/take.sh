#!/usr/bin/env bash
# CPU that a take adds to the whole program (44.1 kHz stereo 16-bit, started and stopped by
# remote command, window shown and meter running), less what an identical recorder left idle
# used meanwhile, beside parecord recording the same source at the same time, on a private
# display and sound server while a tone plays into the source. TAKE_SECONDS (default 20; 60 for
# the full figure).
set -euo pipefail
source "$(dirname "$0")/session.bash"
seconds=${TAKE_SECONDS:-20}
remote=$build/phonoquillatix-remote
need "$remote"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth $((3 * seconds + 30)) sine 1000 vol 0.5
paplay "$work/tone.wav" &
pids+=($!)
# The twin first: remote commands go to the recorder started last.
(cd "$work/twin" && exec "$twin") >/dev/null 2>&1 &
idle_pid=$!
pids+=($idle_pid)
sleep 1
(cd "$work/app" && exec "$app") >/dev/null 2>&1 &
rec=$!
pids+=($rec)
wait_for_captures 2
load
"$remote" "Quorvax record" >/dev/null
parecord --file-format=wav --channels=2 --rate=44100 --format=s16le "$work/peer.wav" &
peer=$!
pids+=($peer)
r0=$(cpu_ns $rec) i0=$(cpu_ns $idle_pid)
sleep "$seconds"
r1=$(cpu_ns $rec) i1=$(cpu_ns $idle_pid)
p=$(cpu_ns $peer)
"$remote" "Quorvax stop" >/dev/null
kill -INT $peer
for _ in $(seq 100); do [ -s "$work/app/MyRecord.wav" ] && break; sleep 0.1; done
load
size=$(stat -c %s "$work/app/MyRecord.wav" 2>/dev/null || echo 0)
python3 - "$seconds" "$((r1 - r0))" "$((i1 - i0))" "$p" "$size" <<'PY'
import sys
secs, take, idle, peer, size = map(float, sys.argv[1:])
added = take - idle
ms = lambda ns: ns / 1e6
print(f"CPU a {secs:.0f} s take adds (44.1 kHz stereo 16-bit; the take's file holds {size / 176400:.1f} s):")
print(f"  recorder {ms(added):7.1f} ms (take {ms(take):.1f} less the idle twin's {ms(idle):.1f})"
      f"   parecord {ms(peer):7.1f} ms   ratio {added / peer:5.2f}   (target at most 1.1)")
PY
