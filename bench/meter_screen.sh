#!/usr/bin/env bash
# The level meter of the whole program as the user sees it: from a tone's first sample leaving
# for the output to the first drawing of the bar's rectangle after it, seen as X damage from
# outside (other drawings, such as a blinking text cursor, are not the bar), beside a bare
# libpulse client's first loud 4096-byte buffer of the same tones, both running at once on a
# private display and sound server. METER_TONES (default 60) tones one second apart, so that
# the tones fall on every phase of the 93 ms buffers; medians. The bar is the rectangle of
# METER_BAR_SIZE (default 297x17, its size in the window's layout) drawn first.
set -euo pipefail
source "$(dirname "$0")/session.bash"
probe=$build/bench/meter_probe
need "$probe"
tones=${METER_TONES:-60}
bar_size=${METER_BAR_SIZE:-297x17}
(cd "$work/app" && exec "$xwatch" --log "$app") >"$work/recorder" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do grep -q '^pid' "$work/recorder" && break; sleep 0.1; done
activate "$(awk '/^pid/{print $2}' "$work/recorder")"
"$probe" bare >"$work/bare" &
pids+=($!)
wait_for_captures 2
load
"$probe" tones "$tones" >"$work/tones"
sleep 1
load
python3 - "$work" "$bar_size" <<'PY'
import statistics, sys
work = sys.argv[1]
bw, bh = map(int, sys.argv[2].split("x"))
def stamps(name, word):
    return [int(l.split()[1]) for l in open(f"{work}/{name}") if l.startswith(word)]
tones = stamps("tones", "tone")
# Only drawings that touch the bar count.
rects = [tuple(map(int, l.split()[1:6])) for l in open(f"{work}/recorder") if l.startswith("draw")]
bar = next(((x, y) for _, x, y, w, h in rects if (w, h) == (bw, bh)), None)
if bar is None:
    sys.exit(f"meter_screen.sh: no ratio: the recorder never drew a {bw}x{bh} bar "
             f"({len(rects)} other drawings)")
bx, by = bar
with open(f"{work}/recorder.bar", "w") as out:
    for t, x, y, w, h in rects:
        if x < bx + bw and bx < x + w and y < by + bh and by < y + h:
            print(f"bar {t}", file=out)
def latencies(name, word):
    marks = stamps(name, word)
    out = []
    for t in tones:
        after = [x for x in marks if t <= x < t + 800_000_000]
        if after:
            out.append((after[0] - t) / 1e6)
    return out
rec, bare = latencies("recorder.bar", "bar"), latencies("bare", "loud")
if not rec or not bare:
    sys.exit(f"meter_screen.sh: no ratio: of {len(tones)} tones the recorder's bar moved after "
             f"{len(rec)}, the bare client heard {len(bare)}")
r, b = statistics.median(rec), statistics.median(bare)
print(f"meter, tone start -> the bar ({bw}x{bh} at {bx},{by}) drawn / first loud buffer "
      f"(median of {len(rec)} / {len(bare)} of {len(tones)} tones):")
print(f"  recorder {r:6.1f} ms ({min(rec):.0f}-{max(rec):.0f})   bare client {b:6.1f} ms "
      f"({min(bare):.0f}-{max(bare):.0f})   ratio {r / b:5.2f}   (target at most 1.05)")
PY
