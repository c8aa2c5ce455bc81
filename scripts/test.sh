#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite; then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer (scripts/sanitize.sh, ZEB_SANITIZE=0
# skips it) and the fuzz targets (scripts/fuzz.sh, ZEB_FUZZ=0 skips it). ZEB_JOBS sets the number
# of compile and test jobs (default: the cores it may use). The last line says how long each
# step took.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/job_setup.sh

times=()
step() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    times+=("$name $((SECONDS - start)) s")
}
suite() {
    build_setup
    (cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$jobs")
}
step build bash scripts/build.sh
step suite suite
step sanitizers bash scripts/sanitize.sh
step fuzzing bash scripts/fuzz.sh
summary=$(printf '%s, ' "${times[@]}")
echo "test.sh: ${summary%, }; $((SECONDS / 60)) min $((SECONDS % 60)) s in all"
