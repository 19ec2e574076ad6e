#!/usr/bin/env bash
# scripts/install-deps on a machine that has every package: it calls no apt-get and no sudo,
# and succeeds for a user without root. Stand-ins first on PATH record what would have run.
set -euo pipefail
src=${PQX_SOURCE_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy any user may run, with a log any user may write.
chmod 755 "$work"
mkdir "$work/bin" "$work/empty-db"
cp "$src/scripts/install-deps" "$work/install-deps"
: >"$work/calls"
chmod 666 "$work/calls"
for tool in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/calls" >"$work/bin/$tool"
done
# A package database that knows nothing, to show that the stand-ins would see a call.
printf '#!/bin/sh\nexit 0\n' >"$work/empty-db/dpkg-query"
chmod -R a+rX "$work"
chmod 755 "$work"/bin/* "$work"/empty-db/* "$work/install-deps"

as_other_user() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/ "$@"
  else
    "$@"
  fi
}
run() { # run USER-MODE PATH-PREFIX
  local path=$2:/usr/sbin:/usr/bin:/sbin:/bin
  : >"$work/calls"
  if [ "$1" = other ]; then
    as_other_user env PATH="$path" "$work/install-deps" >"$work/out" 2>&1
  else
    env PATH="$path" "$work/install-deps" >"$work/out" 2>&1
  fi
}

for who in self other; do
  run "$who" "$work/bin" || { echo "install-deps failed as $who:"; cat "$work/out"; exit 1; }
  [ ! -s "$work/calls" ] || { echo "a second run as $who called:"; cat "$work/calls"; exit 1; }
done

# With nothing installed the same run does call them: root directly, any other user (the one
# running the tests, or another) through sudo.
run self "$work/empty-db:$work/bin" || true
if [ "$(id -u)" -eq 0 ]; then expected="^apt-get install"; else expected="^sudo apt-get install"; fi
grep -q "$expected .* qt6-svg-dev" "$work/calls" || { echo "no install recorded:"; cat "$work/calls" "$work/out"; exit 1; }
if [ "$(id -u)" -eq 0 ]; then
  ! grep -q '^sudo' "$work/calls" || { echo "root went through sudo"; exit 1; }
  run other "$work/empty-db:$work/bin" || true
  grep -q "^sudo apt-get install .* qt6-svg-dev" "$work/calls" || { echo "no sudo install recorded:"; cat "$work/calls" "$work/out"; exit 1; }
fi
