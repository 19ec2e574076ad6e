#!/usr/bin/env bash
# The level meter against its floor, in one run on a private sound server and a virtual display:
#  - latency: from a tone's start to the bar's first move, beside a bare libpulse client reading
#    4096-byte buffers of the same tones (median of METER_TONES, default 20);
#  - idle cost: CPU of the recorder metering silence for METER_IDLE_SECONDS (default 60) beside
#    a bare window with one progress bar and the same 10 ms timer, both running at once
#    (0 skips it).
set -euo pipefail
source "$(dirname "$0")/session.bash"
probe=$build/bench/meter_probe
need "$probe"
tones=${METER_TONES:-20}
seconds=${METER_IDLE_SECONDS:-60}
sleep 1

# --- Latency ---------------------------------------------------------------------------------
"$probe" bare >"$work/bare" &
bare=$!
pids+=($bare)
"$probe" recorder >"$work/recorder" 2>/dev/null &
recorder=$!
pids+=($recorder)
sleep 2
"$probe" tones "$tones" >"$work/tones"
sleep 1
kill "$bare" "$recorder" 2>/dev/null || true

python3 - "$work" <<'PY'
import statistics, sys
work = sys.argv[1]
def stamps(name, word):
    return [int(l.split()[1]) for l in open(f"{work}/{name}") if l.startswith(word)]
tones = stamps("tones", "tone")
def latencies(name):
    loud = stamps(name, "loud")
    out = []
    for t in tones:
        after = [x for x in loud if t <= x < t + 800_000_000]
        if after:
            out.append((after[0] - t) / 1e6)
    return out
rec, bare = latencies("recorder"), latencies("bare")
if not rec or not bare:
    sys.exit(f"meter.sh: tones {len(tones)}, recorder saw {len(rec)}, bare client saw {len(bare)}")
r, b = statistics.median(rec), statistics.median(bare)
print(f"latency, tone start to first move (median of {len(rec)} / {len(bare)} tones):")
mean = statistics.mean
print(f"  recorder bar      {r:7.1f} ms  (mean {mean(rec):.1f}, min {min(rec):.1f}, max {max(rec):.1f})")
print(f"  bare 4096-byte    {b:7.1f} ms  (mean {mean(bare):.1f}, min {min(bare):.1f}, max {max(bare):.1f})")
print(f"  ratio             {r / b:7.2f}  (target at most 1.10)")
PY

[ "$seconds" -gt 0 ] || exit 0

# --- Idle cost -------------------------------------------------------------------------------
# Measured twice: while another program keeps the output busy at 20 ms latency (the server then
# hands capture over in pieces of about 10 ms), and on a quiet server. The bare libpulse client
# runs beside them as the cost of capturing at all.
cd "$work"
"$app" >/dev/null 2>&1 &
app_pid=$!
pids+=($app_pid)
"$probe" window >/dev/null 2>&1 &
window_pid=$!
pids+=($window_pid)
"$probe" bare >/dev/null &
bare_pid=$!
pids+=($bare_pid)
sleep 4
if [ "$(pactl list short source-outputs | grep -c protocol-native)" -lt 2 ]; then
  echo "meter.sh: the recorder's meter is not capturing" >&2
  exit 1
fi
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
idle() {
  local a0 w0 b0
  a0=$(ticks $app_pid); w0=$(ticks $window_pid); b0=$(ticks $bare_pid)
  sleep "$seconds"
  python3 - "$1" "$a0" "$(ticks $app_pid)" "$w0" "$(ticks $window_pid)" "$b0" \
    "$(ticks $bare_pid)" "$(getconf CLK_TCK)" "$seconds" <<'PY'
import sys
what = sys.argv[1]
a0, a1, w0, w1, b0, b1, hz, s = map(float, sys.argv[2:])
pct = lambda x0, x1: (x1 - x0) / hz / s * 100
a, w, b = pct(a0, a1), pct(w0, w1), pct(b0, b1)
print(f"idle CPU over {s:.0f} s metering silence, {what} (% of one core):")
print(f"  recorder          {a:7.2f} %")
print(f"  bare window       {w:7.2f} %")
print(f"  bare client       {b:7.2f} %")
print(f"  ratio to window   {a / w if w else float('inf'):7.2f}  (target at most 1.20)")
print(f"  ratio to window + client {a / (w + b) if w + b else float('inf'):5.2f}")
PY
}
idle "output kept busy"
kill "$(cat "$PQX_PULSE_DIR/silence.pid")" 2>/dev/null || true
sleep 4
idle "quiet server"
