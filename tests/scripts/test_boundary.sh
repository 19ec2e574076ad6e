#!/usr/bin/env bash
# The build's layer check judges what the compiler read: a window file that reaches a platform
# implementation (by a path: its include folders hide them), the sound server's library or a
# POSIX header fails it by any spelling, and so
# does a core or recorder file that reaches a widget; the interfaces and the standard library
# pass.
set -euo pipefail
build=${PQX_BUILD_DIR:?}
src=${PQX_SOURCE_DIR:?}
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
check() { # layer expect(pass|fail|hidden) include-line [text the failure names]
  local layer=$1 expect=$2 line=$3 named=${4:-} file out status=0
  file="$work/case$RANDOM.cpp"
  printf '%s\nint main() { return 0; }\n' "$line" >"$file"
  out=$(cmake -DLAYER="$layer" -DCXX="$cxx" -DRSP="$build/boundary/$layer/flags.rsp" \
    -DSOURCE="$file" -DSTAMP="$work/stamp/$(basename "$file").ok" -DPROJECT_DIR="$src" \
    -P "$src/cmake/check-boundary.cmake" 2>&1) || status=$?
  if [ "$expect" = pass ] && [ $status -ne 0 ]; then
    echo "FAIL: $layer '$line' was refused:"; echo "$out"; failures=$((failures + 1))
  elif [ "$expect" = hidden ] && { [ $status -eq 0 ] || ! grep -q "could not read" <<<"$out"; }; then
    echo "FAIL: $layer '$line' was found, or failed for another reason:"; echo "$out"; failures=$((failures + 1))
  elif [ "$expect" = fail ] && { [ $status -eq 0 ] || ! grep -q "depends on what its layer" <<<"$out" ||
    ! grep -qF -- "$named" <<<"$out"; }; then
    echo "FAIL: $layer '$line' passed or failed for another reason:"; echo "$out"; failures=$((failures + 1))
  fi
}

# A relative path from a file beside the window's own files.
mkdir -p "$work/sub"
rel=$(realpath --relative-to="$work" "$src/src/platform/pulse/PulseContext.h")

check window pass '#include "platform/Platform.h"'
check window pass '#include "core/WavHeader.h"'
check window pass '#include <QWidget>'
check window pass '#include <mutex>'
# The window's include folders hold no way to the platform's implementations: spelled as the
# platform itself spells them, they are not found at all.
check window hidden '#include "platform/pulse/PulseContext.h"'
check window hidden '#include <platform/pulse/PulseRecordingDevice.h>'
check window fail "#include \"$src/src/platform/pulse/PulseContext.h\"" 'src/platform/pulse/PulseContext.h'
check window fail "#include \"$rel\"" 'src/platform/pulse/PulseContext.h'
check window fail '#include <pulse/pulseaudio.h>' '/usr/include/pulse/'
check window fail '#include <sndfile.h>' 'sndfile.h'
check window fail '#include <pthread.h>' 'pthread.h'
check window fail '#include <sys/stat.h>' 'sys/stat.h'
check window fail '#include <unistd.h>' 'unistd.h'
check core pass '#include <QString>'
check core fail '#include <QtWidgets/QWidget>' 'QtWidgets'
check core fail '#include <QtGui/QColor>' 'QtGui'
check core fail "#include \"$src/src/platform/include/platform/Files.h\"" 'src/platform/include/platform/Files.h'
check core fail '#include <fcntl.h>' 'fcntl.h'
check platform pass '#include <pulse/pulseaudio.h>'
check platform fail "#include \"$src/src/about/include/about/Product.h\"" 'src/about/include/about/Product.h'
check platform fail "#include \"$src/src/recorder/include/recorder/Take.h\"" 'src/recorder/include/recorder/Take.h'
check recorder pass '#include "platform/Platform.h"'
check recorder pass '#include "core/TakeNote.h"'
check recorder fail '#include <QtWidgets/QWidget>' 'QtWidgets'
check recorder fail '#include <QtGui/QColor>' 'QtGui'
check recorder fail "#include \"$rel\"" 'src/platform/pulse/PulseContext.h'
check recorder fail "#include \"$src/src/about/include/about/Product.h\"" 'src/about/include/about/Product.h'
check recorder fail '#include <unistd.h>' 'unistd.h'

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "boundary check: all cases as expected"
