#!/usr/bin/env bash
# The level meter's latency against its floor, in one run on a private sound server and a
# virtual display: from a tone's start to the bar's first move, beside a bare libpulse client
# reading 4096-byte buffers of the same tones (median of METER_TONES, default 20). Both listen at
# once, so the server's CPU is not theirs apart: what the meter costs the machine is in
# bench/idle.sh.
set -euo pipefail
source "$(dirname "$0")/session.bash"
probe=$build/bench/meter_probe
need "$probe"
tones=${METER_TONES:-20}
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

echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
