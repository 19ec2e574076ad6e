#!/usr/bin/env bash
# The level meter of the whole program as the user sees it: from a tone's first sample leaving
# for the output to the first drawing into the recorder's window after it (the bar moving; the
# window draws nothing while the input is silent), seen as X damage from outside, beside a bare
# libpulse client's first loud 4096-byte buffer of the same tones, both running at once on a
# private display and sound server. METER_TONES (default 20) tones one second apart; medians.
set -euo pipefail
source "$(dirname "$0")/session.bash"
probe=$build/bench/meter_probe
need "$probe"
tones=${METER_TONES:-20}
(cd "$work/app" && exec "$xwatch" --log "$app") >"$work/recorder" 2>/dev/null &
pids+=($!)
"$probe" bare >"$work/bare" &
pids+=($!)
wait_for_captures 2
load
"$probe" tones "$tones" >"$work/tones"
sleep 1
load
python3 - "$work" <<'PY'
import statistics, sys
work = sys.argv[1]
def stamps(name, word):
    return [int(l.split()[1]) for l in open(f"{work}/{name}") if l.startswith(word)]
tones = stamps("tones", "tone")
def latencies(name, word):
    marks = stamps(name, word)
    out = []
    for t in tones:
        after = [x for x in marks if t <= x < t + 800_000_000]
        if after:
            out.append((after[0] - t) / 1e6)
    return out
rec, bare = latencies("recorder", "draw"), latencies("bare", "loud")
if not rec or not bare:
    sys.exit(f"meter_screen.sh: tones {len(tones)}, recorder drew after {len(rec)}, "
             f"bare client heard {len(bare)}")
r, b = statistics.median(rec), statistics.median(bare)
print(f"meter, tone start -> bar moves on screen / first loud buffer "
      f"(median of {len(rec)} / {len(bare)} of {len(tones)} tones):")
print(f"  recorder {r:6.1f} ms ({min(rec):.0f}-{max(rec):.0f})   bare client {b:6.1f} ms "
      f"({min(bare):.0f}-{max(bare):.0f})   ratio {r / b:5.2f}   (target at most 1.05)")
PY
