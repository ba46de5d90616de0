#!/usr/bin/env bash
# Builds the ZIP reader's libFuzzer target with clang (AddressSanitizer) in its own build folder
# and runs it for a bounded time (FUZZ_SECONDS, default 60), starting from the committed seed
# corpus (fuzz/corpus/zipreader) with the ZIP dictionary (fuzz/zip.dict). The corpus is copied
# to a temporary folder first, so a run never writes into the repository. Fails on a crash, a
# sanitizer report, or anything written outside the folder being unpacked.
#
# scripts/fuzz.sh --remake-corpus instead remakes the committed corpus: the seed archives of
# fuzz_zipseeds and the real-tool archives of the tests, minimised to those that add coverage,
# plus the archives whose entries end at the buffer edges, kept whatever their coverage.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
dir=build/fuzz
committed=fuzz/corpus/zipreader

cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALLER_WERROR=ON -DINSTALLER_BUILD_FUZZ=ON \
    -DINSTALLER_BUILD_TESTS=OFF -DINSTALLER_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_zipreader fuzz_zipseeds

work=$(mktemp -d)
corpus=$(mktemp -d)
trap 'chmod -R u+rwX "$work" 2>/dev/null; rm -rf "$work" "$corpus"' EXIT
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
options=(-max_len=65536 -timeout=30 -rss_limit_mb=2048 -dict=fuzz/zip.dict)

if [ "${1:-}" = "--remake-corpus" ]; then
    seeds=$(mktemp -d)
    trap 'chmod -R u+rwX "$work" 2>/dev/null; rm -rf "$work" "$corpus" "$seeds"' EXIT
    "$dir/fuzz/fuzz_zipseeds" "$seeds"
    cp tests/data/*.zip "$seeds/"
    TMPDIR="$work" "$dir/fuzz/fuzz_zipreader" -merge=1 "${options[@]}" "$corpus" "$seeds" \
        >"$dir/merge.log" 2>&1 || { tail -n 20 "$dir/merge.log"; exit 1; }
    # Coverage alone does not tell a stream ending at a buffer edge from one ending elsewhere:
    # those seeds stay, named by their SHA-1 as libFuzzer names the others.
    for seed in "$seeds"/edges-*.zip; do
        cp "$seed" "$corpus/$(sha1sum "$seed" | cut -d' ' -f1)"
    done
    rm -rf "$committed"
    mkdir -p "$committed"
    cp "$corpus"/* "$committed/"
    echo "corpus: $(ls "$committed" | wc -l) files, $(du -sh "$committed" | cut -f1)"
    exit 0
fi

cp "$committed"/* "$corpus/"
echo "Fuzzing the ZIP reader for ${seconds}s"
status=0
TMPDIR="$work" "$dir/fuzz/fuzz_zipreader" -max_total_time="$seconds" "${options[@]}" \
    -print_final_stats=1 -artifact_prefix="$dir/" "$corpus" >"$dir/fuzz.log" 2>&1 || status=1
grep -v '^"' "$dir/fuzz.log" | tail -n 40
# Anything left beside the sandbox means something escaped it.
leftover=$(find "$work" -mindepth 1 -maxdepth 1 ! -name 'zipfuzz-*' | wc -l)
if [ "$leftover" -ne 0 ]; then
    echo "fuzz: files were left outside the sandbox:" >&2
    find "$work" -maxdepth 2 >&2
    status=1
fi
exit "$status"
