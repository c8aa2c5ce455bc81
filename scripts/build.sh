#!/usr/bin/env bash
# Configures and builds the project into build/ (BUILD_DIR overrides) with ZEB_JOBS jobs (default:
# the cores it may use), through ccache when it is installed. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh
source scripts/job_setup.sh
build_setup

BUILD_DIR=${BUILD_DIR:-build}
WERROR=OFF
if [ "${CI:-}" = "true" ]; then
    WERROR=ON
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DZEB_WERROR="$WERROR" \
    "${launcher[@]}" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$jobs"
