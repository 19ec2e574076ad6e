#!/usr/bin/env bash
# Remote commands under load: 1000 unrecognised commands from 4 senders at once against the
# recorder's window (shown, level meter running, on a private sound server) and against a bare
# blocking server of the same protocol. Prints commands per second, the longest answer and how
# the window's timer kept ticking.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${PQX_BUILD_DIR:-$here/../build}
program="$build/bench/bench_remote"
if [ ! -x "$program" ]; then
  echo "remote.sh: build it first: cmake --build $build --target bench_remote" >&2
  exit 1
fi
eval "$("$here/../scripts/private-pulse" start)"
trap '"$here/../scripts/private-pulse" stop' EXIT
QT_QPA_PLATFORM=offscreen "$program" --benchmark_counters_tabular=true "$@"
