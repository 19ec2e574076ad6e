#!/usr/bin/env bash
# What the idle recorder costs the whole machine, while a tone plays into its source: the
# recorder (window shown and active, level meter running) beside the same-widgets floor
# (bench/floor_window widgets: the recorder's own controls with no logic and no capture), each
# with the sound server's processes, and beside the server with no client at all (the same
# keep-alive stream and tone). The three take turns, one at a time, IDLE_ROUNDS rounds (default
# 3) of IDLE_SECONDS each (default 15), after 3 s to settle; medians. Every thread counts
# (perf's task-clock for the programs, schedstat for the server). Then the resident memory of
# the recorder and of the floor, and the wakeups per second of the recorder's threads.
set -euo pipefail
source "$(dirname "$0")/session.bash"
seconds=${IDLE_SECONDS:-15}
rounds=${IDLE_ROUNDS:-3}
sox -n -t raw -r 44100 -c 2 -b 16 -e signed-integer - synth 3600 sine 1000 vol 0.5 \
  2>/dev/null | pacat --playback --latency-msec=50 --rate=44100 --channels=2 --format=s16le &
pids+=($!)
refuse_silence "the source" "$(source_peak)"

switches() { # PID: "<thread id> <thread name> <voluntary switches> <CPU ns>" per thread; a
  # voluntary switch is one wakeup
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm")" \
      "$(awk '/^voluntary_ctxt_switches/{print $2}' "$t/status" 2>/dev/null || echo 0)" \
      "$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null || echo 0)"
  done
}
rss_mb() { awk '/^VmRSS/{printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

# Runs one side for the slice and prints "<program ms> <server ms> <RSS MB>" (the server alone:
# "0 <server ms> 0").
side() { # recorder|floor|server
  local p=0 cpu=0 rss=0 s0 s1
  case $1 in
  recorder)
    (cd "$work/app" && exec "$app") >/dev/null 2>&1 &
    p=$!
    pids+=($p)
    activate $p
    wait_for_captures 1 ;;
  floor)
    "$floor" widgets >/dev/null 2>&1 &
    p=$!
    pids+=($p)
    activate $p ;;
  esac
  sleep 3
  if [ "$p" != 0 ]; then
    [ "$1" != recorder ] || switches $p >"$work/rec.sw0"
    cpu_begin "$1" $p
  fi
  # The server's count starts once perf counts, and ends before perf stops: the same stretch.
  s0=$(server_ns)
  sleep "$seconds"
  s1=$(server_ns)
  if [ "$p" != 0 ]; then
    cpu=$(cpu_end "$1")
    [ "$1" != recorder ] || switches $p >"$work/rec.sw1"
    rss=$(rss_mb $p)
    kill $p
    wait $p 2>/dev/null || true
  fi
  echo "$cpu $(awk -v a="$s0" -v b="$s1" 'BEGIN{print (b - a) / 1e6}') $rss"
}

echo "idle on $(server_name) with a tone playing, $rounds rounds of $seconds s in turns:"
: >"$work/rows"
for round in $(seq "$rounds"); do
  side recorder >"$work/side.recorder"
  side floor >"$work/side.floor"
  side server >"$work/side.server"
  echo "$(cat "$work/side.recorder" "$work/side.floor" "$work/side.server" | tr '\n' ' ')$(loadavg)" \
    >>"$work/rows"
  awk -v n="$round" -v s="$seconds" 'NR == n { printf "  round %d (load %s): %% of a core, program + server: recorder %.3f + %.3f, floor %.3f + %.3f, server alone %.3f\n", n, $10, $1 / s / 10, $2 / s / 10, $4 / s / 10, $5 / s / 10, $8 / s / 10 }' "$work/rows"
done
pct() { awk -v v="$(median_of "$work/rows" "$1")" -v s="$seconds" 'BEGIN{print v / s / 10}'; }
load_range="$(sort -g -k10 "$work/rows" | awk 'NR == 1{a = $10} {b = $10} END{print a "-" b}')"
compare_whole "idle, % of a core (medians)" % "$(pct 1)" "$(pct 2)" floor "$(pct 4)" "$(pct 5)" \
  1.2 "$load_range"
# What the recorder adds to the machine: its own CPU and the server's, less the server's with
# no client, round by round.
awk -v s="$seconds" '{ print ($1 + $2 - $8) / s / 10 }' "$work/rows" >"$work/added"
awk -v a="$(median_of "$work/added" 1)" -v srv="$(pct 8)" 'BEGIN{
  printf "  the idle recorder adds %.3f %% of a core to the server and itself (the server alone %.3f %%)   (target at most 0.5)%s\n", a, srv, (a > 0.5 ? "  NOT MET" : "") }'
awk -v r="$(median_of "$work/rows" 3)" -v f="$(median_of "$work/rows" 6)" 'BEGIN{
  printf "  resident memory idle: recorder %.1f MB, floor %.1f MB, ratio %.2f   (target at most 1.1)%s\n", r, f, r / f, (r / f > 1.1 ? "  NOT MET" : "") }'
awk -v s="$seconds" '
  FNR == NR { before[$1] = $3; cpu[$1] = $4; next }
  ($1 in before) { w[$2] += ($3 - before[$1]) / s; c[$2] += ($4 - cpu[$1]) / s / 1e7 }
  END { line = "    the recorder'"'"'s threads, last round:"
        for (t in w) if (w[t] >= 0.5) line = line sprintf("  %s %.1f wakeups/s %.3f %%", t, w[t], c[t])
        print line }' "$work/rec.sw0" "$work/rec.sw1"
