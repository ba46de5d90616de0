#!/usr/bin/env bash
# Builds the ZIP reader's libFuzzer target with clang (AddressSanitizer) in its own build folder
# and runs it for a bounded time (FUZZ_SECONDS, default 60), seeded with hostile archives and the
# real-tool archives of the tests. Fails on a crash, a sanitizer report, or anything written
# outside the folder being unpacked.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
dir=build/fuzz

cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALLER_WERROR=ON -DINSTALLER_BUILD_FUZZ=ON \
    -DINSTALLER_BUILD_TESTS=OFF -DINSTALLER_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_zipreader fuzz_zipseeds

seeds="$dir/seeds"
corpus="$dir/corpus"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus"
"$dir/fuzz/fuzz_zipseeds" "$seeds"
cp tests/data/*.zip "$seeds/"

work=$(mktemp -d)
trap 'chmod -R u+rwX "$work" 2>/dev/null; rm -rf "$work"' EXIT
echo "Fuzzing the ZIP reader for ${seconds}s"
status=0
TMPDIR="$work" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/fuzz/fuzz_zipreader" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/" "$corpus" "$seeds" \
    >"$dir/fuzz.log" 2>&1 || status=1
grep -v '^"' "$dir/fuzz.log" | tail -n 40
# Anything left beside the sandbox means something escaped it.
leftover=$(find "$work" -mindepth 1 -maxdepth 1 ! -name 'zipfuzz-*' | wc -l)
if [ "$leftover" -ne 0 ]; then
    echo "fuzz: files were left outside the sandbox:" >&2
    find "$work" -maxdepth 2 >&2
    status=1
fi
exit "$status"
