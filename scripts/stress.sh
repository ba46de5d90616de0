#!/usr/bin/env bash
# Runs both builds' test suites (normal, and AddressSanitizer + UndefinedBehaviorSanitizer) three
# rounds in a row, each at twice as many tests in parallel as there are cores, while a busy loop
# keeps every core loaded. Tests that lean on timing fail here long before they fail in CI.
# Not part of CI; run it before each stop. Builds a missing build folder the way scripts/test.sh
# does. Ends with one summary line; exits non-zero when any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=$(nproc)
rounds=3

build() { # build DIR extra-cmake-args...
    local dir=$1; shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALLER_WERROR=ON "$@"
    fi
    cmake --build "$dir" -j "$cores"
}
build build/release
build build/asan -DINSTALLER_SANITIZE=ON -DINSTALLER_BUILD_BENCH=OFF

logs=$(mktemp -d)
kept=build/stress-logs # the whole output of rounds that failed, for their causes
rm -rf "$kept"
load=()
cleanup() {
    for pid in "${load[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$logs"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$cores"); do
    sh -c 'while :; do :; done' &
    load+=("$!")
done

started=$(date +%s)
passed=0 failed=0 status=0
failures=()
for round in $(seq "$rounds"); do
    for flavour in release asan; do
        log="$logs/$flavour-$round.log"
        echo "== round $round of $rounds, $flavour build"
        (cd "build/$flavour" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            ctest -j $((2 * cores)) --output-on-failure) >"$log" 2>&1 || status=1
        line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
        if [ -z "$line" ]; then
            cat "$log"
            failed=$((failed + 1)) status=1
            failures+=("round $round $flavour: no result")
            continue
        fi
        f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
        t=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
        passed=$((passed + t - f)) failed=$((failed + f))
        echo "$line ($(grep -E '^Total Test time' "$log" | sed -E 's/.*= *//'))"
        if [ "$f" -ne 0 ]; then
            status=1
            sed -n '/^The following tests FAILED:/,$p' "$log"
            while read -r name; do
                failures+=("round $round $flavour: $name")
            done < <(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' "$log")
            # The failing tests' own output, for the cause.
            grep -E '^(FAIL!|   Loc:|QFATAL)' "$log" | head -n 40 || true
            mkdir -p "$kept" && cp "$log" "$kept/"
        fi
    done
done

[ "$failed" -eq 0 ] || status=1
summary="stress: $rounds rounds of both builds at -j $((2 * cores)) under full load:"
summary+=" $passed passed, $failed failed in $(($(date +%s) - started)) s"
[ ${#failures[@]} -eq 0 ] || summary+=" (${failures[*]}; output in $kept)"
echo "$summary"
exit $status
