#!/usr/bin/env bash
# Idle CPU of the whole program (window shown, level meter capturing silence) beside its floor
# (a bare window with a progress bar, a 10 ms timer and a bare 4096-byte capture), both running
# at once on a private display and sound server: first while the server's keep-alive stream
# plays (20 ms latency), then on a quiet server. IDLE_SECONDS (default 30) each; the figures
# are medians over IDLE_SLICES (default 3) equal slices of that time.
set -euo pipefail
source "$(dirname "$0")/session.bash"
seconds=${IDLE_SECONDS:-30}
slices=${IDLE_SLICES:-3}
(cd "$work/app" && exec "$app") >/dev/null 2>&1 &
rec=$!
pids+=($rec)
"$floor" idle >/dev/null 2>&1 &
flo=$!
pids+=($flo)
wait_for_captures 2

measure() { # label
  local label=$1
  local r0 f0 r1 f1 out=()
  for _ in $(seq "$slices"); do
    r0=$(cpu_ns $rec) f0=$(cpu_ns $flo)
    sleep "$(echo "$seconds / $slices" | bc -l)"
    r1=$(cpu_ns $rec) f1=$(cpu_ns $flo)
    out+=("$((r1 - r0)) $((f1 - f0))")
  done
  printf '%s\n' "${out[@]}" >"$work/slices"
  python3 - "$label" "$(echo "$seconds / $slices" | bc -l)" "$work/slices" <<'PY'
import statistics, sys
label, secs = sys.argv[1], float(sys.argv[2])
pairs = [tuple(map(int, l.split())) for l in open(sys.argv[3]) if l.strip()]
pct = lambda ns: ns / 1e9 / secs * 100
r = statistics.median(pct(a) for a, _ in pairs)
f = statistics.median(pct(b) for _, b in pairs)
ratios = [a / b for a, b in pairs if b]
ratio = r / f if f else float("inf")
print(f"idle CPU, {label} (% of one core, median of {len(pairs)} slices of {secs:.0f} s):")
print(f"  recorder {r:6.3f} %   floor {f:6.3f} %   ratio {ratio:5.2f}"
      f"   (slices {min(ratios):.2f}-{max(ratios):.2f}; target at most 1.1)")
PY
}
load
measure "keep-alive stream playing"
kill "$(cat "$PQX_PULSE_DIR/silence.pid")" 2>/dev/null || true
sleep 3
measure "quiet server"
load
