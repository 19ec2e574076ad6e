# Sourced by the whole-program benchmarks: what server.bash gives (a scratch folder, a private
# sound server, clean-up on exit), a private virtual display with a window manager, and the
# recorder copied there as it is installed (its settings file lives beside it). Never the
# caller's desktop.
source "$(dirname "${BASH_SOURCE[0]}")/server.bash"
need "$build/phonoquillatix" "$build/bench/xwatch" "$build/bench/floor_window"
export XDG_RUNTIME_DIR="$work"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
mkdir -p "$work/app" "$work/twin"
cp "$build/phonoquillatix" "$work/app/"
cp "$build/phonoquillatix" "$work/twin/"
app=$work/app/phonoquillatix
# A second copy in a folder of its own: an identical recorder left idle beside the measured one,
# so that what the machine's load does to both cancels out of their difference.
twin=$work/twin/phonoquillatix
xwatch=$build/bench/xwatch
floor=$build/bench/floor_window

# CPU time of a process and all its threads so far, in nanoseconds (scheduler accounting,
# finer than clock ticks; threads that have ended are not counted).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
load() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"; }

# Waits up to 20 s for the visible window of a process and activates it: the recorder starts its
# meter on its first activation. Under heavy load openbox now and then leaves a new top-level
# window unmapped; it is then mapped from here.
activate() { # PID
  local win= w
  for i in $(seq 200); do
    win=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -1) && [ -n "$win" ] && break
    if [ "$i" = 100 ]; then
      for w in $(xdotool search --pid "$1" --name . 2>/dev/null); do xdotool windowmap "$w" || true; done
    fi
    sleep 0.1
  done
  [ -n "$win" ] || { echo "$(basename "$0"): process $1 shows no window" >&2; exit 1; }
  xdotool windowactivate "$win" 2>/dev/null || true
}
