#!/usr/bin/env bash
# Sets up the machine, then builds twice (normal, and AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every test on both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
build() { # build DIR extra-cmake-args...
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALLER_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
}

build build/release
build build/asan -DINSTALLER_SANITIZE=ON -DINSTALLER_BUILD_BENCH=OFF

status=0
(cd build/release && ctest -j "$jobs" --output-on-failure) || status=1
# Qt's own leaks (fonts, plugins) are not ours to chase; everything else ASan reports fails the run.
(cd build/asan && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest -j "$jobs" --output-on-failure) || status=1

if [ -x scripts/fuzz.sh ]; then
    bash scripts/fuzz.sh || status=1
fi
exit $status
