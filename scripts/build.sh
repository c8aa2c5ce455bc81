#!/usr/bin/env bash
# Configures and builds the project into build/ (BUILD_DIR overrides). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh

BUILD_DIR=${BUILD_DIR:-build}
WERROR=OFF
if [ "${CI:-}" = "true" ]; then
    WERROR=ON
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DZEB_WERROR="$WERROR" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
