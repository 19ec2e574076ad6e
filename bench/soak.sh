#!/usr/bin/env bash
# A long take of the whole program on PulseAudio and on PipeWire side by side, each on its own
# private display and sound server, with parecord recording the same source beside it as the
# control: 44.1 kHz stereo 16-bit, a 1 kHz half-scale tone playing into the source. Each
# minute: the recorder's and parecord's memory (RSS), descriptors and threads, and the take's
# length in its file against the wall clock. At the end: memory growth per minute, the length
# each file lost against wall time, and the breaks in the tone (runs of zeros, phase jumps)
# found in the recorder's file and not in parecord's at the same moment (the server's own
# drops are in both). SOAK_MINUTES (default 60; 20 for a quick run).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
minutes=${SOAK_MINUTES:-60}
build=${PQX_BUILD_DIR:-$here/../build}
[ -x "$build/bench/wavgaps" ] || { echo "soak.sh: build $build/bench/wavgaps first" >&2; exit 1; }

if [ "${1:-}" != --one ]; then
  out=$(mktemp -d)
  trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$out"' EXIT
  echo "soak of $minutes min, 44.1 kHz stereo 16-bit, started $(date -u +%H:%M) UTC;" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
  printf '%-10s %4s %6s | %9s %4s %3s %9s | %9s %4s %3s %9s | %s\n' server min wall \
    "rec kB" fds thr "rec s" "peer kB" fds thr "peer s" load
  for kind in pulseaudio pipewire; do
    PQX_SERVER=$kind "$0" --one "$kind" >"$out/$kind" 2>&1 &
    sleep 5 # the two sessions start one after the other
  done
  # The minutes as they come, then each server's summary.
  tail -q -n +1 -F "$out/pulseaudio" "$out/pipewire" 2>/dev/null | sed -u -n 's/^min //p' &
  wait $(jobs -p | head -2) || true
  sleep 1
  kill %3 2>/dev/null || true
  for kind in pulseaudio pipewire; do grep -v '^min ' "$out/$kind" || true; done
  exit 0
fi

kind=$2
source "$here/session.bash"
remote=$build/phonoquillatix-remote
need "$remote"
# The tone is made as it plays: an hour of it would be 600 MB on the disk.
sox -n -t raw -r 44100 -c 2 -b 16 -e signed-integer - synth $((minutes * 60 + 120)) sine 1000 \
  vol 0.5 2>/dev/null |
  pacat --playback --latency-msec=50 --rate=44100 --channels=2 --format=s16le &
pids+=($!)
# Under heavy load a fresh window now and then never sees its first activation, and so never
# starts its meter: such a start is tried again.
for attempt in 1 2 3; do
  (cd "$work/app" && exec "$app") >/dev/null 2>&1 &
  rec=$!
  pids+=($rec)
  activate $rec
  for _ in $(seq 100); do [ "$(captures)" -ge 1 ] && break; sleep 0.1; done
  [ "$(captures)" -ge 1 ] && break
  echo "soak.sh: $kind: the recorder's meter did not start; starting it again" >&2
  kill $rec
  wait $rec 2>/dev/null || true
done
wait_for_captures 1
"$remote" "Quorvax record" >/dev/null
t_rec=$(date +%s.%N)
parecord --file-format=wav --channels=2 --rate=44100 --format=s16le "$work/peer.wav" &
peer=$!
pids+=($peer)
t_peer=$(date +%s.%N)

rss() { awk '/^VmRSS/{print $2}' /proc/"$1"/status; }
fds() { ls /proc/"$1"/fd | wc -l; }
threads() { awk '/^Threads/{print $2}' /proc/"$1"/status; }
secs() { # seconds of sound in a WAV file so far
  awk -v b="$(stat -c %s "$1" 2>/dev/null || echo 44)" 'BEGIN{printf "%.2f", (b - 44) / 176400}'
}
: >"$work/rss"
for m in $(seq "$minutes"); do
  # Minutes counted from the take's start, not from the end of the last sample.
  sleep "$(awk -v t="$t_rec" -v m="$m" -v now="$(date +%s.%N)" 'BEGIN{d = t + 60 * m - now; if (d < 0) d = 0; print d}')"
  wall=$(awk -v t="$t_rec" -v now="$(date +%s.%N)" 'BEGIN{printf "%.1f", now - t}')
  line=$(printf '%-10s %4d %6s | %9s %4s %3s %9s | %9s %4s %3s %9s | %s' "$kind" "$m" "$wall" \
    "$(rss $rec)" "$(fds $rec)" "$(threads $rec)" "$(secs "$work/app/MyRecord.wav")" \
    "$(rss $peer)" "$(fds $peer)" "$(threads $peer)" "$(secs "$work/peer.wav")" \
    "$(cut -d' ' -f1-3 /proc/loadavg)")
  echo "min $line"
  echo "$m $(rss $rec) $(rss $peer)" >>"$work/rss"
done
"$remote" "Quorvax stop" >/dev/null
t_stop=$(date +%s.%N)
kill -INT $peer
wait $peer 2>/dev/null || true
t_peer_stop=$(date +%s.%N)
sleep 1

"$build/bench/wavgaps" "$work/app/MyRecord.wav" 1000 >"$work/rec.gaps"
"$build/bench/wavgaps" "$work/peer.wav" 1000 >"$work/peer.gaps"
python3 - "$kind" "$work" "$t_rec" "$t_stop" "$t_peer" "$t_peer_stop" <<'PY'
import sys
kind, work = sys.argv[1], sys.argv[2]
t_rec, t_stop, t_peer, t_peer_stop = map(float, sys.argv[3:7])

def read(name):
    head, gaps = None, []
    for line in open(f"{work}/{name}.gaps"):
        f = line.split()
        if f[0] == "rate":
            head = dict(zip(f[0::2], map(int, f[1::2])))
        else:
            gaps.append((int(f[1]) / head["rate"], f[2], int(f[3])))
    return head, gaps

(rh, rg), (ph, pg) = read("rec"), read("peer")
rate = rh["rate"]
rec_len, peer_len = rh["frames"] / rate, ph["frames"] / ph["rate"]
# Both capture the same source; a moment in the recorder's file is this much later in parecord's.
offset = t_rec - t_peer
own = [g for g in rg if not any(abs((g[0] + offset) - p[0]) < 1.0 for p in pg)]

def growth(col):
    rows = [tuple(map(int, l.split())) for l in open(f"{work}/rss")]
    rows = rows[2:] if len(rows) > 4 else rows  # the first minutes fill caches
    if len(rows) < 2:
        return float("nan")
    n = len(rows)
    mx = sum(r[0] for r in rows) / n
    my = sum(r[col] for r in rows) / n
    sxx = sum((r[0] - mx) ** 2 for r in rows)
    return sum((r[0] - mx) * (r[col] - my) for r in rows) / sxx if sxx else float("nan")

print(f"{kind}: memory growth (least squares from minute 3) recorder {growth(1):+.2f} kB/min,"
      f" parecord {growth(2):+.2f} kB/min")
print(f"{kind}: length against wall time: recorder {rec_len:.2f} s of {t_stop - t_rec:.2f} s"
      f" (lost {t_stop - t_rec - rec_len:+.2f} s), parecord {peer_len:.2f} s of"
      f" {t_peer_stop - t_peer:.2f} s (lost {t_peer_stop - t_peer - peer_len:+.2f} s)")
print(f"{kind}: breaks in the tone: recorder {len(rg)}, parecord {len(pg)};"
      f" the recorder's own (none in parecord's file within 1 s): {len(own)}")
for t, what, frames in own[:20]:
    print(f"{kind}:   at {t:9.3f} s  {what:5}  {frames} frames")
PY
