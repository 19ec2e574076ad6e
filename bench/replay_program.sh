#!/usr/bin/env bash
# Replay CPU of the whole program: a 30 s 44.1 kHz stereo 16-bit file as the last file, REPLAY
# clicked on its window, from just before the click until its stream has left the server, less
# what an identical idle recorder used meanwhile; beside paplay playing the same file at the
# same time for its whole run, start-up included as the recorder's opening of the file is, on a
# private display and sound server (PQX_SERVER=pipewire for PipeWire). Every thread counts on
# both sides, the replay's reader that has ended by then too (perf's task-clock). The recorder's input is a silent source of its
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
activate $idle_pid
activate $rec
sleep 3
load
inputs() { pactl list short sink-inputs | wc -l; }
before=$(inputs)
# REPLAY: the button's centre in the window's client area, below the menu bar.
cpu_begin rec $rec
cpu_begin twin $idle_pid
xdotool mousemove --window "$win" 104 478 click 1
perf stat -x, -e task-clock -o "$work/paplay.cpu" paplay "$work/app/MyRecord.wav" &
peer=$!
for _ in $(seq 50); do [ "$(inputs)" -gt "$before" ] && break; sleep 0.1; done
[ "$(inputs)" -gt "$before" ] || { echo "replay_program.sh: REPLAY did not start" >&2; exit 1; }
wait $peer
for _ in $(seq 300); do [ "$(inputs)" -le "$before" ] && break; sleep 0.1; done
sleep 0.5 # the reader thread is joined once the stream has gone
r=$(cpu_end rec) i=$(cpu_end twin)
p=$(cpu_ms "$work/paplay.cpu")
load
awk -v i="$i" 'BEGIN{exit !(i > 0)}' ||
  { echo "replay_program.sh: no ratio: the idle twin measured nothing" >&2; exit 1; }
echo "replay of a $seconds s file on $(pactl info | sed -n 's/^Server Name: //p'):" \
  "recorder $r ms less the idle twin's $i ms"
compare "replay CPU" ms "$(awk -v r="$r" -v i="$i" 'BEGIN{print r - i}')" paplay "$p" 1.5
