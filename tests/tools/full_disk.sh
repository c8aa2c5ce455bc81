#!/usr/bin/env bash
# zeb-refocus on a full disk: every write that cannot be completed exits 1 with the reason, the
# older file of that name stays byte for byte, and nothing else is left in its folder. The disk
# is a real one, a small tmpfs mounted in a mount namespace of this script's own, for the output
# folder or for OpenCV's temporary folder (OPENCV_TEMP_PATH), where the encoders that cannot
# encode to memory put their bytes first.
# full_disk.sh <zeb-refocus> <photograph> <depth map> <right image of the pair>
# Exit status 77 (skipped) where a mount namespace or a tmpfs cannot be had (not root).
set -u
tool=$1
photo=$2
depth=$3
right=$4

if [ -z "${ZEB_FULL_DISK_INSIDE:-}" ]; then
    if ! unshare -m true 2>/dev/null; then
        echo "skipped: no mount namespace for this user"
        exit 77
    fi
    ZEB_FULL_DISK_INSIDE=1 exec unshare -m --propagation private bash "$0" "$@"
fi

work=$(mktemp -d /var/tmp/zeb-full-disk.XXXXXX)
disk=$work/disk
room=$work/room
mkdir -p "$disk" "$room"
if ! mount -t tmpfs -o size=256k tmpfs "$disk" 2>/dev/null; then
    echo "skipped: cannot mount a tmpfs here"
    rm -rf "$work"
    exit 77
fi
status=0
render=(--image "$photo" --depth "$depth" --focus 600,500 --fnumber 2)
stereo=(--stereo "$photo" "$right" --focus 600,500 --fnumber 2)

# check <name> <folder the file is in> <extended regex of the output> <file> <zeb-refocus arguments...>
check() {
    local name=$1 folder=$2 message=$3 file=$4
    shift 4
    printf 'an older picture\n' >"$file"
    local before
    before=$(ls -A "$folder")
    local output rc
    output=$("$tool" "$@" 2>&1)
    rc=$?
    local bad=()
    [ "$rc" -eq 1 ] || bad+=("exit code $rc, expected 1")
    grep -Ezq -- "$message" <<<"$output" || bad+=("no line '$message'")
    printf 'an older picture\n' | cmp -s - "$file" || bad+=("the older file changed")
    [ "$(ls -A "$folder")" = "$before" ] || bad+=("left behind: $(ls -A "$folder" | tr '\n' ' ')")
    if [ ${#bad[@]} -gt 0 ]; then
        echo "FAIL $name: ${bad[*]}"
        echo "$output"
        status=1
    else
        echo "ok   $name"
    fi
    rm -f "$file"
}

# The output folder is full: the encoders that report failed writes and those that do not.
for ext in ppm pgm pfm ras png jpg tif; do
    check "full_output_$ext" "$disk" "cannot write '$disk/out.$ext'.*No space left on device" \
        "$disk/out.$ext" "${render[@]}" --output "$disk/out.$ext"
done
for ext in pgm pfm ras; do
    check "full_save_depth_$ext" "$disk" \
        "cannot write '$disk/depth.$ext'.*No space left on device" "$disk/depth.$ext" \
        "${stereo[@]}" --save-depth "$disk/depth.$ext" --output "$room/stereo.jpg"
done

# OpenCV's temporary folder (OPENCV_TEMP_PATH, else /tmp) is full: the PFM and Sun raster
# encoders write there first. The small disk stands in for it, so that nothing is mounted over
# the /tmp where the checkout itself may live.
export OPENCV_TEMP_PATH=$disk
for ext in pfm ras; do
    check "full_temporary_$ext" "$room" "cannot write '$room/out.$ext': the encoder's" \
        "$room/out.$ext" "${render[@]}" --output "$room/out.$ext"
    check "full_temporary_depth_$ext" "$room" "cannot write '$room/depth.$ext': the encoder's" \
        "$room/depth.$ext" "${stereo[@]}" --save-depth "$room/depth.$ext" \
        --output "$room/stereo.jpg"
done
unset OPENCV_TEMP_PATH
umount "$disk"
rm -rf "$work"
exit $status
