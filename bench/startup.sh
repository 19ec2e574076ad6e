#!/usr/bin/env bash
# Start-up of the whole program beside the same-widgets floor (bench/floor_window widgets: the
# recorder's own controls with no logic), taken in turns on a private display and sound server:
# from just before the start to the window's first map, its first drawing and its first focus
# (activation), seen as X events from outside; and the sound server's CPU over each start (the
# recorder connects to it, the floor does not). STARTUP_ROUNDS (default 15) starts of each;
# medians. STARTUP_LAST_FILE=1 starts the recorder as it usually starts, with its last file there
# (a second of sound), which its first activation opens and closes again.
set -euo pipefail
source "$(dirname "$0")/session.bash"
rounds=${STARTUP_ROUNDS:-15}
if [ "${STARTUP_LAST_FILE:-0}" = 1 ]; then
  python3 - "$work/app/MyRecord.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b"".join(struct.pack("<hh", v, v) for v in
                           (int(16384 * math.sin(2 * math.pi * 1000 * i / 44100)) for i in range(44100))))
PY
fi
load
: >"$work/server"
for i in $(seq "$rounds"); do
  s0=$(server_ns)
  (cd "$work/app" && "$xwatch" "$app") >>"$work/recorder" 2>/dev/null || true
  s1=$(server_ns)
  "$xwatch" "$floor" widgets >>"$work/floor" 2>/dev/null || true
  s2=$(server_ns)
  echo "$(((s1 - s0) / 1000)) $(((s2 - s1) / 1000))" >>"$work/server"
done
load
python3 - "$work" <<'PY'
import statistics, sys
work = sys.argv[1]
def rows(name):
    out = {}
    for line in open(f"{work}/{name}"):
        f = line.split()
        for k, v in zip(f[0::2], f[1::2]):
            out.setdefault(k, []).append(float(v))
    return out
r, f = rows("recorder"), rows("floor")
for name, side in (("the recorder", r), ("the floor", f)):
    if not side.get("drawn"):
        sys.exit(f"startup.sh: no ratio: {name} was never seen drawn")
print(f"start-up, median of {len(r['drawn'])} / {len(f['drawn'])} starts taken in turns (ms):")
print(f"  {'':24}{'recorder':>10}{'floor':>10}{'ratio':>8}   range of the recorder / floor")
for key, label, target in (("mapped", "start -> window mapped", None),
                           ("drawn", "start -> first drawn", 1.0),
                           ("active", "start -> first activation", None)):
    a, b = statistics.median(r[key]), statistics.median(f[key])
    goal = f"  (target at most {target})" if target else ""
    print(f"  {label:24}{a:10.1f}{b:10.1f}{a / b:8.2f}   {min(r[key]):.0f}-{max(r[key]):.0f} / "
          f"{min(f[key]):.0f}-{max(f[key]):.0f}{goal}")
server = [tuple(float(x) / 1000 for x in l.split()) for l in open(f"{work}/server")]
print(f"  sound server's CPU per start (median, ms): recorder "
      f"{statistics.median(a for a, _ in server):.1f}, floor {statistics.median(b for _, b in server):.1f}")
PY
