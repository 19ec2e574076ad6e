#!/usr/bin/env bash
# Idle CPU of the whole program (window shown and active, level meter capturing silence) beside
# its floor: a bare window with the same kinds of controls (a focused line edit whose cursor
# blinks, a progress bar; no timer) on a second display where it too is the active window, plus
# parec capturing the same source at the recorder's fragment size (22050 Hz, the source's two
# channels, 8192-byte fragments: 93 ms). All threads of each process (perf's task-clock),
# measured at the same moments on a private sound server: first while the server's keep-alive
# stream plays, then on a quiet server. IDLE_SECONDS (default 30) each, cut into IDLE_SLICES
# (default 5) slices; medians. Then the wakeups per second of each thread, which is where an
# idle program's cost hides.
set -euo pipefail
source "$(dirname "$0")/session.bash"
seconds=${IDLE_SECONDS:-30}
slices=${IDLE_SLICES:-5}
slice=$(awk -v s="$seconds" -v n="$slices" 'BEGIN{print s / n}')
second_display
(cd "$work/app" && exec "$app") >/dev/null 2>&1 &
rec=$!
pids+=($rec)
activate $rec
DISPLAY=$display2 "$floor" controls >/dev/null 2>&1 &
flo=$!
pids+=($flo)
DISPLAY=$display2 activate $flo
parec --latency=8192 --rate=22050 --channels=2 --format=s16le >/dev/null 2>&1 &
cap=$!
pids+=($cap)
wait_for_captures 2

switches() { # PID: "<thread id> <thread name> <voluntary switches> <CPU ns>" per thread; a
  # voluntary switch is one wakeup
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm")" \
      "$(awk '/^voluntary_ctxt_switches/{print $2}' "$t/status" 2>/dev/null || echo 0)" \
      "$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null || echo 0)"
  done
}

measure() { # LABEL
  local r f c rows=()
  switches $rec >"$work/rec.sw0"
  { switches $flo; switches $cap; } >"$work/floor.sw0"
  for _ in $(seq "$slices"); do
    cpu_begin rec $rec
    cpu_begin flo $flo
    cpu_begin cap $cap
    sleep "$slice"
    r=$(cpu_end rec) f=$(cpu_end flo) c=$(cpu_end cap)
    rows+=("$r $(awk -v a="$f" -v b="$c" 'BEGIN{print a + b}')")
  done
  switches $rec >"$work/rec.sw1"
  { switches $flo; switches $cap; } >"$work/floor.sw1"
  # A slice in which perf could not attach to a side (a thread ended while it attached, and
  # all tries failed) counted nothing there: it is left out rather than taken for no CPU.
  printf '%s\n' "${rows[@]}" | awk '$1 > 0 && $2 > 0' >"$work/rows"
  local n
  n=$(wc -l <"$work/rows")
  echo "idle CPU, $1 (% of one core, median of $n of $slices slices of ${slice} s):"
  compare "$1" % "$(sort -g -k1 "$work/rows" | awk -v n="$n" '{a[NR] = $1} END{print n ? a[int((n + 1) / 2)] / (10 * '"$slice"') : 0}')" \
    "floor" "$(sort -g -k2 "$work/rows" | awk -v n="$n" '{a[NR] = $2} END{print n ? a[int((n + 1) / 2)] / (10 * '"$slice"') : 0}')" 1.2
  awk '{ printf "%s%.2f", (NR > 1 ? " " : "    ratios of the slices: "), $1 / $2 } END{print ""}' "$work/rows"
  for side in rec floor; do
    awk -v side="$side" -v s="$seconds" '
      FNR == NR { before[$1] = $3; cpu[$1] = $4; next }
      ($1 in before) { w[$2] += ($3 - before[$1]) / s; c[$2] += ($4 - cpu[$1]) / s / 1e7 }
      END { line = (side == "rec" ? "    by thread, recorder:" : "    by thread, floor:   ")
            for (t in w) {
              all += c[t]
              if (w[t] >= 0.5)
                line = line sprintf("  %s %.1f wakeups/s %.3f %%", t, w[t], c[t])
            }
            printf "%s  (living threads together %.3f %%)\n", line, all }' \
      "$work/$side.sw0" "$work/$side.sw1"
  done
}

load
measure "keep-alive stream playing"
kill "$(cat "$PQX_PULSE_DIR/silence.pid")" 2>/dev/null || true
sleep 3
measure "quiet server"
load
