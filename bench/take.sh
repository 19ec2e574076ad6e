#!/usr/bin/env bash
# CPU that a take adds to the whole program (44.1 kHz stereo 16-bit, started and stopped by
# remote command, window shown and meter running), beside parecord recording the same source at
# the same time, on a private display and sound server while a tone plays into the source. The
# recorder's idle CPU is measured for as long just before and just after the take, and their
# mean is taken away. TAKE_SECONDS (default 20; 60 for the full figure).
set -euo pipefail
source "$(dirname "$0")/session.bash"
seconds=${TAKE_SECONDS:-20}
remote=$build/phonoquillatix-remote
[ -x "$remote" ] || { echo "take.sh: build $remote first" >&2; exit 1; }
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth $((3 * seconds + 30)) sine 1000 vol 0.5
paplay "$work/tone.wav" &
pids+=($!)
(cd "$work/app" && exec "$app") >/dev/null 2>&1 &
rec=$!
pids+=($rec)
for _ in $(seq 100); do
  [ "$(pactl list short source-outputs | wc -l)" -ge 1 ] && break
  sleep 0.1
done
sleep 2
load
slice() { local a; a=$(cpu_ns $rec); sleep "$seconds"; echo $(( $(cpu_ns $rec) - a )); }
idle1=$(slice)
"$remote" "Quorvax record" >/dev/null
parecord --file-format=wav --channels=2 --rate=44100 --format=s16le "$work/peer.wav" &
peer=$!
pids+=($peer)
r0=$(cpu_ns $rec)
sleep "$seconds"
r1=$(cpu_ns $rec)
p=$(cpu_ns $peer)
"$remote" "Quorvax stop" >/dev/null
kill -INT $peer
idle2=$(slice)
load
size=$(stat -c %s "$work/app/MyRecord.wav" 2>/dev/null || echo 0)
python3 - "$seconds" "$idle1" "$((r1 - r0))" "$idle2" "$p" "$size" <<'PY'
import sys
secs, idle1, take, idle2, peer, size = map(float, sys.argv[1:])
added = take - (idle1 + idle2) / 2
ms = lambda ns: ns / 1e6
print(f"CPU a {secs:.0f} s take adds (44.1 kHz stereo 16-bit; the take's file holds {size / 176400:.1f} s):")
print(f"  recorder {ms(added):7.1f} ms (take {ms(take):.1f} less idle {ms(idle1):.1f}/{ms(idle2):.1f})"
      f"   parecord {ms(peer):7.1f} ms   ratio {added / peer:5.2f}   (target at most 1.1)")
PY
