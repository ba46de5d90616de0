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
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
(cd build/release && ctest -j "$jobs" --output-on-failure) 2>&1 | tee "$logs/release.log" || status=1
# Qt's own leaks (fonts, plugins) are not ours to chase; everything else ASan reports fails the run.
(cd build/asan && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest -j "$jobs" --output-on-failure) 2>&1 \
    | tee "$logs/asan.log" || status=1

fuzz_failed=0
if [ -x scripts/fuzz.sh ]; then
    bash scripts/fuzz.sh || { status=1; fuzz_failed=1; }
fi

# One closing line for both builds (and the fuzz run, counted as one test).
passed=0 failed=0
for log in "$logs/release.log" "$logs/asan.log"; do
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
    if [ -z "$line" ]; then
        failed=$((failed + 1))
        continue
    fi
    f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
    t=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
    passed=$((passed + t - f)) failed=$((failed + f))
done
if [ -x scripts/fuzz.sh ]; then
    if [ "$fuzz_failed" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
fi
[ "$failed" -eq 0 ] || status=1
echo "tests: $passed passed, $failed failed"
exit $status
