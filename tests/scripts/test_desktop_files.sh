#!/usr/bin/env bash
# The launcher and the AppStream file pass the desktop's own validators.
set -euo pipefail
build=${PQX_BUILD_DIR:?}
src=${PQX_SOURCE_DIR:?}
desktop-file-validate "$build/phonoquillatix.desktop"
appstreamcli validate --no-net "$build/docs/phonoquillatix.metainfo.xml"
grep -q '^Exec=.*/phonoquillatix-remote "Quorvax record"$' "$build/phonoquillatix.desktop"
grep -q '^Exec=.*/phonoquillatix-remote "Quorvax stop"$' "$build/phonoquillatix.desktop"
# The launcher starts the program in its own folder, where its help document is.
grep -q '^Path=/.*/lib/phonoquillatix$' "$build/phonoquillatix.desktop"
# The manual pages render without warnings.
for page in phonoquillatix.1 phonoquillatix-remote.1; do
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$build/docs/$page" 2>&1 >/dev/null)
  [ -z "$out" ] || { echo "$page: $out"; exit 1; }
done
