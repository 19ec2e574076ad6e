#!/usr/bin/env bash
# Time of RECORD's in-use check with many descriptors open on the machine: helpers hold
# INUSE_DESCRIPTORS (default 100000) descriptors; the check runs on a file nobody else holds
# (the kernel grants a write lease) and on one another program holds open (the lease is
# refused and only this process's own descriptors are looked at). The scan of every process,
# still the fallback where leases cannot be had, is what every check cost before; there is no
# peer program to compare with.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PQX_BUILD_DIR:-$root/build}
probe=$build/bench/inuse_probe
count=${INUSE_DESCRIPTORS:-100000}
rounds=${INUSE_ROUNDS:-21}
[ -x "$probe" ] || { echo "inuse.sh: build the inuse_probe target first" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

machine_fds() { ls -U /proc/[0-9]*/fd 2>/dev/null | grep -c "^[0-9]"; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "descriptors on the machine before the helper: $(machine_fds)"
# Spread over as many helpers as the hard descriptor limit asks for.
per=$(( $(ulimit -Hn) - 64 ))
held=0 i=0
while [ "$held" -lt "$count" ]; do
  n=$(( count - held < per ? count - held : per ))
  mkfifo "$work/ready$i"
  "$probe" hold "$n" >"$work/ready$i" &
  pids+=($!)
  read -r _ got <"$work/ready$i"
  held=$((held + got)) i=$((i + 1))
done
echo "$i helpers hold $held descriptors; on the machine now: $(machine_fds)"

echo data >"$work/free.wav"
echo data >"$work/held.wav"
mkfifo "$work/held-ready"
sh -c 'exec 3<>"$0"; echo held; exec sleep 600' "$work/held.wav" >"$work/held-ready" &
pids+=($!)
read -r _ <"$work/held-ready"

for what in free held; do
  read -r _ answer _ median _ min _ max < <("$probe" check "$work/$what.wav" "$rounds")
  printf '  %-5s file: in use %s   median %9.1f us   min %9.1f   max %9.1f  (%s rounds)\n' \
    "$what" "$answer" "$median" "$min" "$max" "$rounds"
done
echo "  target: at most 5000 us at 100 k descriptors"
