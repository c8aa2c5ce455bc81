#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite; then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer (scripts/sanitize.sh, ZEB_SANITIZE=0
# skips it) and each fuzz target for a minute (scripts/fuzz.sh, ZEB_FUZZ=0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)")
bash scripts/sanitize.sh
bash scripts/fuzz.sh
