#!/usr/bin/env bash
# Remote commands under load: 1000 unrecognised commands from 4 senders at once against the
# recorder's window (shown, level meter running, on a private sound server) and against a bare
# blocking server of the same protocol. Prints commands per second, the longest answer and how
# the window's timer kept ticking.
set -euo pipefail
source "$(dirname "$0")/server.bash"
program="$build/bench/bench_remote"
need "$program"
QT_QPA_PLATFORM=offscreen "$program" --benchmark_counters_tabular=true "$@"
