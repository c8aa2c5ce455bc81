#!/bin/sh
# aarch64-run.sh <sysroot> <program> [arguments...]
# Runs a program of the arm64 cross build: as it is where arm64 programs run (an arm64 machine, or
# the arm64 root, where binfmt_misc hands them to qemu), else through qemu-user with the sysroot
# as the prefix of the paths it opens (its loader and libraries).
sysroot=$1
shift
case $(uname -m) in
aarch64 | arm64) exec "$@" ;;
esac
exec qemu-aarch64-static -L "$sysroot" "$@"
