# Sourced by the whole-program benchmarks: what server.bash gives (a scratch folder, a private
# sound server, clean-up on exit), a private virtual display with a window manager, and the
# recorder copied there as it is installed (its settings file lives beside it). Never the
# caller's desktop.
source "$(dirname "${BASH_SOURCE[0]}")/server.bash"
need "$build/phonoquillatix" "$build/bench/xwatch" "$build/bench/floor_window"
export XDG_RUNTIME_DIR="$work"
# The recorder draws through its display connection rather than shared images (it asks Qt for
# that itself); every Qt window of a benchmark draws so, so that a floor does the same work the
# same way and the setting is never counted as the recorder's own saving.
export QT_XCB_NO_MITSHM=1
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done

# A second private display with its own window manager, for a floor that must be the active
# window while the recorder is the active one on the first; sets display2.
second_display() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display2" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display2" ] && break; sleep 0.1; done
  display2=":$(cat "$work/display2")"
  DISPLAY=$display2 openbox >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    DISPLAY=$display2 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
    sleep 0.1
  done
}
mkdir -p "$work/app" "$work/twin"
cp "$build/phonoquillatix" "$work/app/"
cp "$build/phonoquillatix" "$work/twin/"
app=$work/app/phonoquillatix
# A second copy in a folder of its own: an identical recorder left idle beside the measured one,
# so that what the machine's load does to both cancels out of their difference.
twin=$work/twin/phonoquillatix
xwatch=$build/bench/xwatch
floor=$build/bench/floor_window

load() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"; }

# CPU time of every thread of a running process between cpu_begin and cpu_end, threads that
# start or end meanwhile included (perf's task-clock, finer than clock ticks). cpu_end prints
# milliseconds, 0 when nothing was counted (the process had ended, perf could not attach).
cpu_begin() { # NAME PID
  local p child attempt
  # perf gives up when a thread ends while it attaches (Qt's pooled threads come and go): it is
  # tried again.
  for attempt in 1 2 3 4 5; do
    perf stat -x, -e task-clock -p "$2" -o "$work/$1.perf" -- sleep 86400 >/dev/null 2>&1 &
    p=$!
    echo $p >"$work/$1.perfpid"
    # perf lets its workload run once it counts: from then on the figures are whole.
    for _ in $(seq 100); do
      child=$(cat /proc/"$p"/task/"$p"/children 2>/dev/null || true)
      [ -n "$child" ] && [ "$(cat /proc/"${child%% *}"/comm 2>/dev/null)" = sleep ] && return 0
      kill -0 "$p" 2>/dev/null || break
      sleep 0.02
    done
    wait "$p" 2>/dev/null || true
  done
}
cpu_end() { # NAME
  local p child
  p=$(cat "$work/$1.perfpid")
  child=$(cat /proc/"$p"/task/"$p"/children 2>/dev/null || true)
  [ -z "$child" ] || kill $child 2>/dev/null || true
  wait "$p" 2>/dev/null || true
  # Called as $(cpu_end ...), a subshell that cannot wait for perf: it writes its count as it
  # ends, which is waited for here, or the count would be read before it is there.
  for _ in $(seq 500); do kill -0 "$p" 2>/dev/null || break; sleep 0.01; done
  cpu_ms "$work/$1.perf"
}
# The task-clock milliseconds in a file written by perf stat -x, (0 when it counted nothing).
cpu_ms() { awk -F, '$3 == "task-clock" && $1 + 0 > 0 {ms = $1} END {printf "%.3f\n", ms + 0}' "$1" 2>/dev/null || echo 0; }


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
