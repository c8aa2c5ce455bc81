#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds and runs an application against
# it through find_package(ZebRefocus) and through pkg-config.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)/consumer
work=$(mktemp -d /tmp/zeb_install_XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
lib=$(find "$work/prefix" -name 'libzebrefocus.so' | head -1)
libdir=$(dirname "$lib")

# The installed library and program find liblog through their run paths on the machine that
# runs them: every folder named there exists (a cross build must not leave its sysroot there).
check_runpath() {
    local file=$1 runpath d liblog=""
    runpath=$(readelf -d "$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    IFS=: read -ra entries <<<"$runpath"
    for d in "${entries[@]}"; do
        d=${d//\$ORIGIN/$(dirname "$file")}
        if [ ! -d "$d" ]; then
            echo "the run path of $file names a missing folder: $d (RUNPATH $runpath)" >&2
            exit 1
        fi
        liblog=${liblog:-$(compgen -G "$d/liblog.so*" | head -1 || true)}
    done
    if [ -z "$liblog" ]; then
        echo "liblog is not in the run path of $file: '$runpath'" >&2
        exit 1
    fi
}
check_runpath "$lib"
program=$work/prefix/bin/zeb-refocus
if [ -e "$program" ]; then
    check_runpath "$program"
fi

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$(find "$work/prefix" -name pkgconfig -type d | tr '\n' ':')"
cmake -S "$source_dir" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
# The C interface's consumers are built and linked without any of OpenCV's flags.
if pkg-config --cflags --libs zebrefocus | grep -i opencv; then
    echo "pkg-config hands OpenCV flags to a consumer of the C interface" >&2
    exit 1
fi
for c in consumer_c_cmake consumer_c_pkgconfig; do
    test -f "$work/build/CMakeFiles/$c.dir/flags.make" -a -f "$work/build/CMakeFiles/$c.dir/link.txt"
    if grep -il opencv "$work/build/CMakeFiles/$c.dir/flags.make" "$work/build/CMakeFiles/$c.dir/link.txt"; then
        echo "$c is built with OpenCV flags:" >&2
        cat "$work/build/CMakeFiles/$c.dir/flags.make" "$work/build/CMakeFiles/$c.dir/link.txt" >&2
        exit 1
    fi
done
for program in consumer_c_cmake consumer_c_pkgconfig consumer_cmake consumer_pkgconfig; do
    LD_LIBRARY_PATH="$libdir" "$work/build/$program"
done

# The Java binding, when the build has it: the jar (found through the package) and its sources
# beside the library, and an application that loads the library by its name.
jar=$(cat "$work/build/zebrefocus_jar.txt")
if [ -n "$jar" ]; then
    test "$(dirname "$jar")" -ef "$libdir"
    test -f "$libdir/zebrefocus-sources.jar"
    "${JAVA:-java}" -Djava.library.path="$libdir" -cp "$jar" "$source_dir/JavaConsumer.java"
fi
