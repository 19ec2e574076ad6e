#!/usr/bin/env bash
# Replay CPU of the whole program: a 30 s 44.1 kHz stereo 16-bit file as the last file, REPLAY
# clicked on its window, from the click until its stream has left the server, less what an
# identical idle recorder used meanwhile; beside paplay playing the same file at the same time,
# on a private display and sound server. The recorder's input is a silent source of its
# own, as on a machine whose microphone does not hear the speakers, so the meter stays still.
# REPLAY_SECONDS (default 30).
set -euo pipefail
source "$(dirname "$0")/session.bash"
seconds=${REPLAY_SECONDS:-30}
pactl load-module module-null-sink sink_name=quiet >/dev/null
pactl load-module module-remap-source master=quiet.monitor source_name=quietmic >/dev/null
pactl set-default-source quietmic
sox -n -r 44100 -c 2 -b 16 "$work/app/MyRecord.wav" synth "$seconds" sine 440 vol 0.5
(cd "$work/twin" && exec "$twin") >/dev/null 2>&1 &
idle_pid=$!
pids+=($idle_pid)
(cd "$work/app" && exec "$app") >/dev/null 2>&1 &
rec=$!
pids+=($rec)
win=
for _ in $(seq 100); do
  win=$(xdotool search --onlyvisible --pid $rec 2>/dev/null | head -1) && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "replay_program.sh: no window" >&2; exit 1; }
sleep 3
load
inputs() { pactl list short sink-inputs | wc -l; }
before=$(inputs)
# REPLAY: the button's centre in the window's client area, below the menu bar.
r0=$(cpu_ns $rec) i0=$(cpu_ns $idle_pid)
xdotool mousemove --window "$win" 104 478 click 1
perf stat -x, -e task-clock -o "$work/paplay.cpu" paplay "$work/app/MyRecord.wav" &
peer=$!
for _ in $(seq 50); do [ "$(inputs)" -gt "$before" ] && break; sleep 0.1; done
[ "$(inputs)" -gt "$before" ] || { echo "replay_program.sh: REPLAY did not start" >&2; exit 1; }
wait $peer
for _ in $(seq 300); do [ "$(inputs)" -le "$before" ] && break; sleep 0.1; done
r1=$(cpu_ns $rec) i1=$(cpu_ns $idle_pid)
load
python3 - "$seconds" "$((i1 - i0))" "$((r1 - r0))" "$work/paplay.cpu" <<'PY'
import sys
secs, idle, run = map(float, sys.argv[1:4])
added = (run - idle) / 1e6
peer = next(float(l.split(",")[0]) for l in open(sys.argv[4]) if "task-clock" in l)
print(f"replay of a {secs:.0f} s file, CPU (ms):")
print(f"  recorder {added:7.1f} (replay {run / 1e6:.1f} less the idle twin's {idle / 1e6:.1f})"
      f"   paplay {peer:7.1f}   ratio {added / peer if peer else float('inf'):5.2f}"
      f"   (target at most 1.5)")
PY
