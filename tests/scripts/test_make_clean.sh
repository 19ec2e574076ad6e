#!/usr/bin/env bash
# `make clean` empties the build folders but never deletes a recording found in them.
set -euo pipefail
src=${PQX_SOURCE_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src/Makefile" "$work/"
mkdir -p "$work/build/deep/er" "$work/build-fuzz/x" "$work/build-sanitize" "$work/run"
touch "$work/build/take.wav" "$work/build/deep/er/OLD.WAV" "$work/build/deep/a.o" \
  "$work/build/CMakeCache.txt" "$work/build-fuzz/x/y" "$work/run/MyRecord.wav"
ln -s /nonexistent "$work/build/link"
make -C "$work" --no-print-directory clean >/dev/null
left=$(cd "$work" && find . -mindepth 1 | sort)
expected=$(printf '%s\n' ./Makefile ./build ./build/deep ./build/deep/er ./build/deep/er/OLD.WAV \
  ./build/take.wav ./run ./run/MyRecord.wav | sort)
[ "$left" = "$expected" ] || { echo "left after make clean:"; echo "$left"; exit 1; }
