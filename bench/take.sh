#!/usr/bin/env bash
# What a take costs the whole machine: the recorder (window shown and active, started and
# stopped by remote command; 44.1 kHz stereo 16-bit, TAKE_CHANNELS=1 for mono) beside parecord
# and beside the durable floor (bench/floor_recorder: the same file promise, sizes every half
# second, synced every second), each with the sound server's processes, on a private display and
# sound server (PQX_SERVER=pipewire for PipeWire) while a tone plays into the source. The sides
# take turns, one at a time, TAKE_ROUNDS rounds (default 3) of TAKE_SECONDS (default 15);
# medians. Every thread counts (perf's task-clock for the programs, the writer that has ended
# included; schedstat for the server's long-lived threads); the recorder from just before RECORD
# until its writer has ended after STOP, parecord and the floor for their whole run. No ratio
# when a side's file holds silence.
set -euo pipefail
source "$(dirname "$0")/session.bash"
seconds=${TAKE_SECONDS:-15}
rounds=${TAKE_ROUNDS:-3}
channels=${TAKE_CHANNELS:-2}
remote=$build/phonoquillatix-remote
durable=$build/bench/floor_recorder
need "$remote" "$durable"
sox -n -t raw -r 44100 -c 2 -b 16 -e signed-integer - synth 3600 sine 1000 vol 0.5 \
  2>/dev/null | pacat --playback --latency-msec=50 --rate=44100 --channels=2 --format=s16le &
pids+=($!)
refuse_silence "the source" "$(source_peak)"
if [ "$channels" = 1 ]; then
  # The format comes from the settings file beside the program: mono, 44100 Hz, 16 bits.
  printf '%s\r\n' "[PHONOQUILLATIX V1.1.3 DX]" "SETTINGS=100,100,0,0," \
    "LASTFILE=$work/app/MyRecord.wav" "FORMAT=0,3,1," "OVERWRITE=N" >"$work/app/phonoquillatix.ini"
fi
writing() { cat /proc/"$1"/task/*/comm 2>/dev/null | grep -qx pqx-rec-writer; }
duration() { soxi -D "$1" 2>/dev/null || echo 0; }
: >"$work/rows"
echo "takes of $seconds s on $(server_name), 44.1 kHz $channels ch 16-bit, $rounds rounds in turns:"
for round in $(seq "$rounds"); do
  # The recorder: started afresh, its meter running, then a take.
  rm -f "$work/app/MyRecord.wav"
  (cd "$work/app" && exec "$app") >/dev/null 2>&1 &
  rec=$!
  pids+=($rec)
  activate $rec
  wait_for_captures 1
  cpu_begin rec $rec
  s0=$(server_ns)
  "$remote" "Quorvax record" >/dev/null
  sleep "$seconds"
  "$remote" "Quorvax stop" >/dev/null
  # The writer thread ends once it has written the rest and the final header.
  for _ in $(seq 100); do writing $rec || break; sleep 0.1; done
  s1=$(server_ns)
  r=$(cpu_end rec)
  kill $rec
  wait $rec 2>/dev/null || true
  rs=$(awk -v a="$s0" -v b="$s1" 'BEGIN{print (b - a) / 1e6}')
  rd=$(duration "$work/app/MyRecord.wav")
  refuse_silence "the recorder's take" "$(wav_peak "$work/app/MyRecord.wav")"
  [ -z "${PQX_BENCH_DEBUG:-}" ] || echo "recorder: program $r ms, server $rs ms, $rd s recorded" >&2

  # parecord and the durable floor, alone in turn.
  for side in parecord floor; do
    rm -f "$work/$side.wav"
    s0=$(server_ns)
    if [ $side = parecord ]; then
      perf stat -x, -e task-clock -o "$work/$side.perf" parecord --file-format=wav \
        --channels="$channels" --rate=44100 --format=s16le "$work/$side.wav" &
    else
      perf stat -x, -e task-clock -o "$work/$side.perf" "$durable" "$work/$side.wav" "$channels" &
    fi
    peer=$!
    sleep "$seconds"
    child=$(cat /proc/$peer/task/$peer/children 2>/dev/null || true)
    [ -z "$child" ] || kill -INT $child
    wait $peer || true
    s1=$(server_ns)
    eval "${side}_cpu=$(cpu_ms "$work/$side.perf")"
    eval "${side}_server=$(awk -v a="$s0" -v b="$s1" 'BEGIN{print (b - a) / 1e6}')"
    eval "${side}_seconds=$(duration "$work/$side.wav")"
    refuse_silence "$side" "$(wav_peak "$work/$side.wav")"
  done
  # CPU milliseconds per recorded second, program and server apart, for each side.
  awk -v r="$r" -v rs="$rs" -v rd="$rd" -v p="$parecord_cpu" -v ps="$parecord_server" \
    -v pd="$parecord_seconds" -v f="$floor_cpu" -v fs="$floor_server" -v fd="$floor_seconds" \
    -v load="$(loadavg)" 'BEGIN{
      if (rd <= 0 || pd <= 0 || fd <= 0) { print "a side recorded nothing" > "/dev/stderr"; exit 1 }
      printf "%.3f %.3f %.3f %.3f %.3f %.3f %s\n", r / rd, rs / rd, p / pd, ps / pd, f / fd, fs / fd, load }' \
    >>"$work/rows"
  awk -v n="$round" '{ if (NR == n) printf "  round %d (load %s): CPU ms per recorded second, program + server: recorder %.2f + %.2f, parecord %.2f + %.2f, durable floor %.2f + %.2f\n", n, $7, $1, $2, $3, $4, $5, $6 }' "$work/rows"
done
m() { median_of "$work/rows" "$1"; }
load_range="$(sort -g -k7 "$work/rows" | awk 'NR == 1{a = $7} {b = $7} END{print a "-" b}')"
compare_whole "a take beside parecord, CPU ms per recorded second (medians)" ms "$(m 1)" "$(m 2)" \
  parecord "$(m 3)" "$(m 4)" 1.1 "$load_range"
compare_whole "a take beside the durable floor, CPU ms per recorded second (medians)" ms "$(m 1)" \
  "$(m 2)" floor "$(m 5)" "$(m 6)" 1.0 "$load_range"
