#!/usr/bin/env bash
# Builds the library and its tests with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ (SANITIZE_BUILD_DIR overrides) and runs the whole suite there; any report fails
# the run. ZEB_SANITIZE=0 skips it (scripts/test.sh calls it).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/job_setup.sh
job_setup ZEB_SANITIZE "sanitizer job"

dir=${SANITIZE_BUILD_DIR:-build-sanitize}
# No benchmarks (ctest only smoke-runs them); warnings stay warnings, as GCC's flow analysis
# reports false uninitialised values in instrumented code.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEB_SANITIZE=ON -DZEB_WERROR=OFF \
    -DZEB_BUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"

supp=$(pwd)/scripts/sanitizers
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$supp/lsan.supp
cd "$dir"
# Leaks are checked where LeakSanitizer works: in the programs that run PoCL its thread walk
# trips over the thread-local storage of the libraries PoCL loads and unloads, and aborts.
ctest --output-on-failure -j "$jobs" -L leak_check
ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 ctest --output-on-failure -j "$jobs" -LE leak_check
