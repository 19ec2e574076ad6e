#!/usr/bin/env bash
# The recorder's connections to the sound server and its threads of its own (named pqx-*): idle
# with its level meter running, during a take, after STOP, and the replay player (bench_replay)
# while it plays; on a private display and sound server (PQX_SERVER=pipewire for PipeWire).
set -euo pipefail
source "$(dirname "$0")/session.bash"
remote=$build/phonoquillatix-remote
replay=$build/bench/bench_replay
need "$remote" "$replay"
connections() { pactl list clients | grep -c "application.process.id = \"$1\"" || true; }
threads() { cat /proc/"$1"/task/*/comm 2>/dev/null | grep '^pqx-' | sort | paste -sd' ' - || true; }
show() { # LABEL PID
  local t
  t=$(threads "$2")
  printf '  %-16s connections %s   pqx threads %s (%s)\n' "$1" "$(connections "$2")" \
    "$(wc -w <<<"$t")" "$t"
}
echo "$(server_name):"
(cd "$work/app" && exec "$app") >/dev/null 2>&1 &
rec=$!
pids+=($rec)
activate $rec
wait_for_captures 1
show idle $rec
"$remote" "Quorvax record" >/dev/null
sleep 2
show "during a take" $rec
"$remote" "Quorvax stop" >/dev/null
for _ in $(seq 100); do threads $rec | grep -q pqx-rec-writer || break; sleep 0.1; done
show "after STOP" $rec
kill $rec
wait $rec 2>/dev/null || true
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 20 sine 440 vol 0.5
PQX_BENCH_WAV="$work/tone.wav" "$replay" >/dev/null 2>&1 &
player=$!
pids+=($player)
for _ in $(seq 200); do threads $player | grep -q pqx-replay-read && break; sleep 0.05; done
show "replay playing" $player
