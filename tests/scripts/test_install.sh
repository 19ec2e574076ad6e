#!/usr/bin/env bash
# Installs into a throwaway home and prefix (with a blank in its name), then starts the program
# the way a desktop does: the installed launcher's Exec lines, each run in the folder its Path=
# names (the home folder without one), under a private Xvfb and sound server. The program
# starts, answers both actions, records, and its Help hands the installed help document to
# xdg-open (a stand-in first on PATH). Being installed, it keeps its settings in the user's
# configuration folder and records into the music folder. Then it is started through bin/ from
# another folder, and finally uninstalled: the program's files go, the recording and the user's
# settings stay, and the uninstall says where the recording is.
set -euo pipefail
build=${PQX_BUILD_DIR:?}
src=${PQX_SOURCE_DIR:?}
work=$(mktemp -d)
pids=()
# The build folder's record of the developer's own install is put back afterwards.
for f in install_manifest.txt install_created_dirs.txt; do
  [ -f "$build/$f" ] && cp -p "$build/$f" "$work/saved-$f"
done
cleanup() {
  for f in install_manifest.txt install_created_dirs.txt; do
    rm -f "$build/$f"
    [ -f "$work/saved-$f" ] && cp -p "$work/saved-$f" "$build/$f"
  done
  [ -n "${app:-}" ] && kill -9 "$app" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${PQX_PULSE_DIR:-}" ] && "$src/scripts/private-pulse" stop || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*"; [ -f "$work/app.log" ] && cat "$work/app.log"; exit 1; }

prefix="$work/pre fix"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/cfg"
mkdir -p "$HOME/Music" "$work/runtime" "$work/stand-ins"
chmod 700 "$work/runtime"
cmake --install "$build" --prefix "$prefix" >/dev/null
program="$prefix/lib/phonoquillatix"
desktop="$prefix/share/applications/phonoquillatix.desktop"
[ -x "$program/phonoquillatix" ] && [ -f "$program/phonoquillatix.htm" ] && [ -f "$program/phonoquillatix.installed" ]
[ "$(readlink -f "$prefix/bin/phonoquillatix")" = "$(readlink -f "$program/phonoquillatix")" ]
for size in 16 32 48 256; do [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/phonoquillatix.png" ]; done
[ -f "$prefix/share/icons/hicolor/scalable/apps/phonoquillatix.svg" ]
for page in phonoquillatix.1 phonoquillatix-remote.1; do [ -f "$prefix/share/man/man1/$page" ]; done
desktop-file-validate "$desktop"

# The Exec line of a group, split as a desktop splits it, one argument a line; then its Path=.
exec_line() {
  python3 - "$desktop" "$1" <<'PY'
import sys
path, group = sys.argv[1], sys.argv[2]
values, current = {}, None
for line in open(path, encoding="utf-8"):
    line = line.rstrip("\n")
    if line.startswith("["):
        current = line[1:-1]
    elif "=" in line and current in (group, "Desktop Entry"):
        key, value = line.split("=", 1)
        values[(current, key)] = value
def unescape(value):  # the value escapes of the format
    out, i = "", 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], value[i:i + 2])
            i += 2
        else:
            out += value[i]; i += 1
    return out
def split(line):  # the Exec quoting and field codes
    args, arg, quoted, started, i = [], "", False, False, 0
    while i < len(line):
        c = line[i]
        if quoted:
            if c == "\\" and i + 1 < len(line) and line[i + 1] in '"`$\\':
                arg += line[i + 1]; i += 1
            elif c == '"':
                quoted = False
            else:
                arg += c
        elif c == '"':
            quoted, started = True, True
        elif c == " ":
            if started or arg: args.append(arg)
            arg, started = "", False
        elif c == "%" and i + 1 < len(line):
            if line[i + 1] == "%": arg += "%"
            i += 1
        else:
            arg += c
        i += 1
    if started or arg: args.append(arg)
    return args
for a in split(unescape(values[(group, "Exec")])):
    print(a)
print(unescape(values.get(("Desktop Entry", "Path"), "")))
PY
}
# Runs a launcher group's command as a desktop would; extra arguments go before it (a "&").
launch() {
  local lines
  mapfile -t lines < <(exec_line "$1")
  local dir=${lines[-1]:-$HOME}
  unset 'lines[-1]'
  (cd "$dir" && exec "${lines[@]}")
}
[ "$(exec_line 'Desktop Entry' | tail -n 1)" = "$program" ] || fail "Path= is not the program folder"

# A desktop session of our own: display, window manager, sound server, no session bus, and an
# xdg-open that notes what it was asked to open.
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\n' "$work/xdg-open.calls" >"$work/stand-ins/xdg-open"
chmod 755 "$work/stand-ins/xdg-open"
export PATH="$work/stand-ins:$PATH" XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS=disabled:
unset QT_QPA_PLATFORM XDG_CURRENT_DESKTOP DESKTOP_SESSION WAYLAND_DISPLAY XAUTHORITY
# The first free display from 50 on: the caller's sessions keep the low numbers.
for n in $(seq "${PQX_TEST_DISPLAY_FROM:-50}" 1 "$(( ${PQX_TEST_DISPLAY_FROM:-50} + 99 ))"); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -displayfd 3 -screen 0 800x700x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb=$!
  while kill -0 "$xvfb" 2>/dev/null && [ ! -s "$work/display" ]; do sleep 0.1; done
  if [ -s "$work/display" ]; then pids+=("$xvfb"); break; fi
done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
openbox >/dev/null 2>&1 &
pids+=($!)
eval "$("$src/scripts/private-pulse" start)"

launch 'Desktop Entry' >"$work/app.log" 2>&1 &
app=$!
wait_for_window() {
  window=""
  for _ in $(seq 150); do
    window=$(xdotool search --name '^Phonoquillatix V1\.1\.3\[DX\]$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && return
    sleep 0.1
  done
  fail "$1 showed no activated window"
}
wait_for_window "the launcher's program"

# The two actions reach the running program.
[ "$(launch 'Desktop Action Record')" = 1 ] || fail "Record was not answered 1"
wav="$HOME/Music/MyRecord.wav"
for _ in $(seq 100); do [ "$(stat -c %s "$wav" 2>/dev/null || echo 0)" -gt 8000 ] && break; sleep 0.1; done
[ "$(launch 'Desktop Action Stop')" = 2 ] || fail "Stop was not answered 2"
[ "$(stat -c %s "$wav" 2>/dev/null || echo 0)" -gt 8000 ] || fail "nothing was recorded into $wav"

# Help, from the menu bar, opens the installed help document.
help_opens_the_document() {
  : >"$work/xdg-open.calls"
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool mousemove --window "$window" 53 8 click 1
  for _ in $(seq 100); do [ -s "$work/xdg-open.calls" ] && break; sleep 0.1; done
  [ -s "$work/xdg-open.calls" ] || fail "Help called no xdg-open ($1)"
  local opened
  opened=$(python3 -c 'import sys, urllib.parse as u; a = sys.argv[1]; print(u.unquote(u.urlparse(a).path) if a.startswith("file:") else a)' "$(head -n 1 "$work/xdg-open.calls")")
  [ "$opened" = "$program/phonoquillatix.htm" ] || fail "Help opened '$opened' ($1)"
}
help_opens_the_document "launcher"

close() {
  local answered=""
  for _ in $(seq 100); do
    if answered=$("$prefix/bin/phonoquillatix-remote" "Quorvax close" 2>/dev/null); then break; fi
    sleep 0.1
  done
  [ "$answered" = 3 ] || fail "close was not answered 3: '$answered'"
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$app" 2>/dev/null || fail "the program did not end"
  app=""
}
close

# Through the link in bin/, from another working folder: Help still finds its document, and
# the settings are written into the user's configuration folder, neither beside the executable
# nor in the working folder.
(cd "$work/runtime" && exec "$prefix/bin/phonoquillatix") >"$work/app.log" 2>&1 &
app=$!
wait_for_window "the program started through bin/"
help_opens_the_document "bin/ from another folder"
close
settings="$XDG_CONFIG_HOME/phonoquillatix/phonoquillatix.ini"
[ -f "$settings" ] || { ls -laR "$HOME"; fail "no settings in the configuration folder"; }
[ ! -e "$program/phonoquillatix.ini" ] && [ ! -e "$work/runtime/phonoquillatix.ini" ] && [ ! -e "$HOME/phonoquillatix.ini" ]
grep -q "^LASTFILE=$wav" "$settings" || fail "the last file is not the recording: $(cat "$settings")"

# Uninstalling removes every installed file and folder, never the recording nor the settings,
# and says where the recording is.
cmake -P "$build/cmake_uninstall.cmake" >"$work/uninstall.log"
[ ! -e "$prefix" ] || fail "left after uninstall: $(cd "$work" && find "pre fix")"
[ -s "$wav" ] && [ -f "$settings" ] || fail "uninstall removed the user's files"
grep -qF "records first into $HOME/Music" "$work/uninstall.log" || fail "$(cat "$work/uninstall.log")"
grep -qF "The last recording was $wav" "$work/uninstall.log" || fail "$(cat "$work/uninstall.log")"

