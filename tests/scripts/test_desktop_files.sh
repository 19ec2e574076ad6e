#!/usr/bin/env bash
# The launcher and the AppStream file pass the desktop's own validators.
set -euo pipefail
build=${PQX_BUILD_DIR:?}
src=${PQX_SOURCE_DIR:?}
desktop-file-validate "$build/phonoquillatix.desktop"
appstreamcli validate --no-net "$src/resources/phonoquillatix.metainfo.xml"
grep -q '^Exec=.*/phonoquillatix-remote "Quorvax record"$' "$build/phonoquillatix.desktop"
grep -q '^Exec=.*/phonoquillatix-remote "Quorvax stop"$' "$build/phonoquillatix.desktop"
if [ -f "$src/resources/phonoquillatix-remote.1" ]; then
  # The manual page renders without warnings.
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$src/resources/phonoquillatix-remote.1" 2>&1 >/dev/null)
  [ -z "$out" ] || { echo "$out"; exit 1; }
fi
