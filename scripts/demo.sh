#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and renders the built-in scene into out/ (OUT_DIR
# overrides): the photograph, its depth map and refocused pictures at several focus points and
# f-numbers. Extra arguments go to zeb-refocus (e.g. --prop sys.zeb.loglevel=1).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh

OUT_DIR=${OUT_DIR:-out}
"${BUILD_DIR:-build}/tools/zeb-refocus" demo --out-dir "$OUT_DIR" "$@"
echo "pictures in $(cd "$OUT_DIR" && pwd)/"
