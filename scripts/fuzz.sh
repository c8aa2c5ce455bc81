#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ (FUZZ_BUILD_DIR overrides) and
# runs each for FUZZ_SECONDS seconds (default 60), all at once, from its seeds in
# fuzz/corpus/<target>/; any report (crash, sanitizer error, leak, timeout) fails the run and
# leaves the input in build-fuzz/artifacts/. ZEB_FUZZ=0 skips it (scripts/test.sh calls it).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/job_setup.sh
job_setup ZEB_FUZZ "fuzzing"

dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=(image_file_fuzz refocus_fuzz yuv_fuzz engine_script_fuzz program_args_fuzz)
cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEB_FUZZ=ON -DZEB_BUILD_TESTS=OFF \
    -DZEB_BUILD_BENCHMARKS=OFF -DZEB_BUILD_TOOLS=OFF "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$dir/artifacts"
pids=()
for t in "${targets[@]}"; do
    # New inputs go to a corpus of the build folder; the seeds in the repository stay as they are.
    mkdir -p "$dir/corpus/$t"
    "$dir/fuzz/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" \
        "$dir/corpus/$t" "fuzz/corpus/$t" >"$dir/$t.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        echo "$t: $(grep -E '^(stat::number_of_executed_units|#[0-9]+.*DONE)' "$dir/$t.log" | tail -1)"
    else
        echo "$t FAILED, its log ($dir/$t.log) ends:"
        tail -60 "$dir/$t.log"
        failed=1
    fi
done
exit $failed
