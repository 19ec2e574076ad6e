#!/usr/bin/env bash
# Installs into a temporary prefix, runs the installed program there (it must find its help
# document and write its settings beside itself), then uninstalls and finds nothing left.
set -euo pipefail
build=${PQX_BUILD_DIR:?}
src=${PQX_SOURCE_DIR:?}
prefix=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$runtime"
cleanup() {
  [ -n "${app:-}" ] && kill -9 "$app" 2>/dev/null || true
  rm -rf "$prefix" "$runtime"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
program="$prefix/lib/phonoquillatix"
[ -x "$program/phonoquillatix" ] && [ -f "$program/phonoquillatix.htm" ]
[ "$(readlink -f "$prefix/bin/phonoquillatix")" = "$(readlink -f "$program/phonoquillatix")" ]
for size in 16 32 48 256; do [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/phonoquillatix.png" ]; done
[ -f "$prefix/share/icons/hicolor/scalable/apps/phonoquillatix.svg" ]
[ -f "$prefix/share/applications/phonoquillatix.desktop" ]

# Start it through the link in bin/, from another working folder, with no sound server.
export XDG_RUNTIME_DIR=$runtime PULSE_SERVER=unix:$runtime/none QT_QPA_PLATFORM=offscreen
(cd "$runtime" && exec "$prefix/bin/phonoquillatix") >"$runtime/app.log" 2>&1 &
app=$!
if [ -x "$prefix/bin/phonoquillatix-remote" ]; then
  answered=""
  for _ in $(seq 100); do
    if result=$("$prefix/bin/phonoquillatix-remote" "Quorvax close" 2>/dev/null); then answered=$result; break; fi
    sleep 0.1
  done
  [ "$answered" = "3" ] || { echo "close was not answered 3: '$answered'"; cat "$runtime/app.log"; exit 1; }
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$app" 2>/dev/null || { echo "the program did not end"; exit 1; }
  app=""
  # The settings are written beside the executable, not in the working folder.
  [ -f "$program/phonoquillatix.ini" ] || { echo "no settings beside the program"; ls -la "$program"; exit 1; }
  [ ! -e "$runtime/phonoquillatix.ini" ]
  grep -q "^LASTFILE=$program/MyRecord.wav" "$program/phonoquillatix.ini"
else
  kill -9 "$app"; app=""
fi

cmake -P "$build/cmake_uninstall.cmake" >/dev/null
left=$(find "$prefix" -mindepth 1 ! -type d)
[ -z "$left" ] || { echo "left after uninstall:"; echo "$left"; exit 1; }
