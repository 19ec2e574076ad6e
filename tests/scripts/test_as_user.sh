#!/usr/bin/env bash
# The tests leave the caller's home alone and pass for a user without root. A representative
# part of the suite (the window's logic, the settings, the install folders, About, the themes)
# runs with a home of its own that must be exactly as it was afterwards; when the caller is
# root, the same part runs again as an ordinary user made for it (setpriv), whose home may not
# even be written.
set -euo pipefail
build=${PQX_BUILD_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
tests=(test_window test_settings test_folders test_about test_theme)

# Runs the part with HOME as given; extra arguments go before each test (a user switch).
run_part() {
  local home=$1; shift
  for t in "${tests[@]}"; do
    if ! env HOME="$home" QT_QPA_PLATFORM=offscreen "$@" "$work/bin/$t" >"$work/$t.log" 2>&1; then
      echo "$t failed ($*):"; tail -n 40 "$work/$t.log"; exit 1
    fi
  done
}
# A copy that any user may run, wherever the build folder is.
mkdir "$work/bin"
for t in "${tests[@]}"; do cp "$build/tests/$t" "$work/bin/"; done
chmod -R a+rX "$work/bin"

home="$work/home"
mkdir -p "$home/.config"
echo keep >"$home/.config/mark"
before=$(cd "$home" && find . -printf '%p %s %T@\n' | sort)
run_part "$home"
after=$(cd "$home" && find . -printf '%p %s %T@\n' | sort)
[ "$before" = "$after" ] || { echo "the tests wrote into the caller's home:"; diff <(echo "$before") <(echo "$after"); exit 1; }

if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  user=pqx-test
  id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  uid=$(id -u "$user") gid=$(id -g "$user")
  # A home the user owns but may not write: a test that wrote there would fail.
  mkdir -p "$work/user-home"
  chown "$uid:$gid" "$work/user-home"
  chmod 555 "$work/user-home"
  run_part "$work/user-home" setpriv --reuid="$uid" --regid="$gid" --clear-groups --reset-env env HOME="$work/user-home" PATH=/usr/bin:/bin TMPDIR=/tmp QT_QPA_PLATFORM=offscreen
fi
