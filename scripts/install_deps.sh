#!/usr/bin/env bash
# Installs every package the project builds, tests, benchmarks and fuzzes with (clang and its
# runtime libraries for libFuzzer, llvm-symbolizer for sanitizer reports, ccache for the builds of
# the scripts; exiv2 and libheif for zeb-refocus's metadata and portrait depth, and exiv2's command
# for its tests), from Debian's archive.
# Idempotent: packages already present (installed, or provided by an installed package, as npm is
# by some builds of nodejs) are left alone and apt is not touched at all.
# Then the npm packages of the browser tests (scripts/install_node_modules.sh).
# --list prints the packages, one a line, and installs nothing (scripts/test-arm64.sh builds its
# arm64 root from them).
set -euo pipefail

PACKAGES=(
    build-essential cmake pkg-config
    libopencv-dev libopencv-contrib-dev opencv-doc
    ocl-icd-opencl-dev opencl-headers pocl-opencl-icd clinfo
    libvulkan-dev mesa-vulkan-drivers glslc spirv-tools vulkan-validationlayers
    android-liblog-dev
    openjdk-17-jdk-headless junit4
    libyuv-dev
    libexiv2-dev exiv2 libheif-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev llvm
    libcpp-httplib-dev
    chromium nodejs npm
    ccache
)

if [ "${1:-}" = "--list" ]; then
    printf '%s\n' "${PACKAGES[@]}"
    exit 0
fi

provided=$(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' 2>/dev/null |
    awk '$1 == "ii" { $1 = ""; print }' | tr ',' '\n' | sed -e 's/(.*)//' -e 's/ //g' | sort -u)
missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" &&
        ! grep -qx -- "$p" <<<"$provided"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    bash "$(dirname "$0")/install_node_modules.sh"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
bash "$(dirname "$0")/install_node_modules.sh"
