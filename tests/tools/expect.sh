#!/usr/bin/env bash
# Runs a program and checks its exit code and output (standard output and error together, one
# text: "." in the pattern also matches a line break).
# expect.sh [--file F]... <exit code> <extended regex the output must match> <program> [args...]
# Each --file names a file the run must leave behind, not empty; it is removed first.
set -u
files=()
while [ "$1" = "--file" ]; do
    files+=("$2")
    shift 2
done
want_rc=$1
pattern=$2
shift 2

for f in "${files[@]}"; do rm -f "$f"; done
output=$("$@" 2>&1)
rc=$?
status=0
if [ "$rc" -ne "$want_rc" ]; then
    echo "exit code $rc, expected $want_rc"
    status=1
fi
if ! grep -Ezq -- "$pattern" <<<"$output"; then
    echo "output does not match: $pattern"
    status=1
fi
for f in "${files[@]}"; do
    if [ ! -s "$f" ]; then
        echo "missing or empty: $f"
        status=1
    fi
done
if [ "$status" -ne 0 ]; then
    echo "--- $* ---"
    echo "$output"
fi
exit $status
