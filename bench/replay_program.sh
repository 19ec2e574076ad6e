#!/usr/bin/env bash
# What a replay costs the whole machine: a 30 s 44.1 kHz stereo 16-bit file as the last file,
# REPLAY clicked on the recorder's window, from just before the click until its stream has left
# the server; beside paplay playing the same file, start-up included as the recorder's opening
# of the file is. Each side with the sound server's processes, the sides in turns, one at a
# time, REPLAY_ROUNDS rounds (default 3); medians. Every thread counts (perf's task-clock for the
# programs, the replay's reader that has ended by then too; schedstat for the server), on a
# private display and sound server (PQX_SERVER=pipewire for PipeWire). The recorder's input is
# a silent source of its own (the monitor of a sink nothing plays into, not a remapped source,
# which on PipeWire runs a loopback of its own), as on a machine whose microphone does not hear
# the speakers.
# REPLAY_SECONDS (default 30).
set -euo pipefail
source "$(dirname "$0")/session.bash"
seconds=${REPLAY_SECONDS:-30}
rounds=${REPLAY_ROUNDS:-3}
pactl load-module module-null-sink sink_name=quiet >/dev/null
pactl set-default-source quiet.monitor
sox -n -r 44100 -c 2 -b 16 "$work/app/MyRecord.wav" synth "$seconds" sine 440 vol 0.5
inputs() { pactl list short sink-inputs | wc -l; }
: >"$work/rows"
echo "replay of a $seconds s file on $(server_name), $rounds rounds in turns:"
for round in $(seq "$rounds"); do
  (cd "$work/app" && exec "$app") >/dev/null 2>&1 &
  rec=$!
  pids+=($rec)
  win=
  for _ in $(seq 100); do
    win=$(xdotool search --onlyvisible --pid $rec 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "replay_program.sh: no window" >&2; exit 1; }
  activate $rec
  wait_for_captures 1
  sleep 2
  before=$(inputs)
  cpu_begin rec $rec
  s0=$(server_ns)
  # REPLAY: the button's centre in the window's client area, below the menu bar.
  xdotool mousemove --window "$win" 104 478 click 1
  for _ in $(seq 50); do [ "$(inputs)" -gt "$before" ] && break; sleep 0.1; done
  [ "$(inputs)" -gt "$before" ] || { echo "replay_program.sh: REPLAY did not start" >&2; exit 1; }
  # Each look at the server is a client the server serves, counted on the recorder's side alone:
  # it is looked at only once the file's time is nearly up.
  sleep $((seconds > 1 ? seconds - 1 : 0))
  for _ in $(seq $((seconds * 20))); do [ "$(inputs)" -le "$before" ] && break; sleep 0.1; done
  sleep 0.5 # the reader thread is joined once the stream has gone
  s1=$(server_ns)
  r=$(cpu_end rec)
  kill $rec
  wait $rec 2>/dev/null || true
  rs=$(awk -v a="$s0" -v b="$s1" 'BEGIN{print (b - a) / 1e6}')
  sleep 1
  s0=$(server_ns)
  perf stat -x, -e task-clock -o "$work/paplay.cpu" paplay "$work/app/MyRecord.wav"
  s1=$(server_ns)
  p=$(cpu_ms "$work/paplay.cpu")
  ps=$(awk -v a="$s0" -v b="$s1" 'BEGIN{print (b - a) / 1e6}')
  echo "$r $rs $p $ps $(loadavg)" >>"$work/rows"
  echo "  round $round (load $(loadavg)): CPU ms, program + server: recorder $r + $rs, paplay $p + $ps"
done
load_range="$(sort -g -k5 "$work/rows" | awk 'NR == 1{a = $5} {b = $5} END{print a "-" b}')"
compare_whole "replay, CPU ms (medians)" ms "$(median_of "$work/rows" 1)" \
  "$(median_of "$work/rows" 2)" paplay "$(median_of "$work/rows" 3)" \
  "$(median_of "$work/rows" 4)" 1.1 "$load_range"
