#!/usr/bin/env bash
# Runs the viewer's page tests (view_browser_test.js) in Debian's Chromium with node, or says why
# they are skipped: no chromium, no node, or no puppeteer-core (scripts/install_deps.sh installs
# all three).
# browser_test.sh ZEB_REFOCUS MAKE_LARGE_PHOTO DATA_DIR OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
chromium=${ZEB_CHROMIUM:-$(command -v chromium || true)}
if [ -z "$chromium" ] || [ ! -x "$chromium" ]; then
    echo "skipped: no chromium on this machine (scripts/install_deps.sh installs it)"
    exit 0
fi
if ! command -v node >/dev/null; then
    echo "skipped: no node on this machine (scripts/install_deps.sh installs it)"
    exit 0
fi
modules=$(bash "$here/../../scripts/install_node_modules.sh" --where)
if [ ! -f "$modules/puppeteer-core/package.json" ]; then
    echo "skipped: puppeteer-core is not installed in $modules (scripts/install_node_modules.sh)"
    exit 0
fi
mkdir -p "$4"
export NODE_PATH=$modules ZEB_CHROMIUM=$chromium ZEB_TOOL=$1 ZEB_MAKE_LARGE=$2 ZEB_DATA_DIR=$3 \
    ZEB_VIEW_OUT=$4
exec node --test "$here/view_browser_test.js"
