// The pixel formats of the buffer records: their bytes, their planes, and how each converts to and
// from 8-bit BGR, the library's own colour layout, with OpenCV's cv::cvtColor. The one table of
// these facts: packed sizes (zeb_buffer_bytes), plane counts and shapes (image_layout.h) and the
// conversions derive from it. Header only, so that the tests of the exported functions use the
// same table without linking the library's internals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zeb/image_buf.h"

namespace zeb {

struct PixelFormat {
    int format;    // ZEB_FORMAT_*
    int channels;  // channels of the packed matrix; a 4:2:0 image is one channel of h * 3/2 rows
    int planes;    // planes of a zeb_image in the format: Y, then interleaved or separate chroma
    bool yuv420;   // a 4:2:0 layout: even width and height, planes stacked in the packed matrix
    // The codecs of cv::imwrite take the matrix as it is (grey, BGR, BGRA).
    bool encodable;
    int toBgr;    // cv::cvtColor code into BGR; -1 for BGR itself
    int fromBgr;  // cv::cvtColor code from BGR (or BGRA); -1 for BGR itself and for NV12 and
                  // NV21, which OpenCV does not write: they are YV12 with the chroma interleaved
};

inline constexpr PixelFormat kPixelFormats[] = {
    {ZEB_FORMAT_GRAY, 1, 1, false, true, cv::COLOR_GRAY2BGR, cv::COLOR_BGR2GRAY},
    {ZEB_FORMAT_RGB, 3, 1, false, false, cv::COLOR_RGB2BGR, cv::COLOR_BGR2RGB},
    {ZEB_FORMAT_BGR, 3, 1, false, true, -1, -1},
    {ZEB_FORMAT_RGBA, 4, 1, false, false, cv::COLOR_RGBA2BGR, cv::COLOR_BGR2RGBA},
    {ZEB_FORMAT_BGRA, 4, 1, false, true, cv::COLOR_BGRA2BGR, cv::COLOR_BGR2BGRA},
    {ZEB_FORMAT_NV12, 1, 2, true, false, cv::COLOR_YUV2BGR_NV12, -1},
    {ZEB_FORMAT_NV21, 1, 2, true, false, cv::COLOR_YUV2BGR_NV21, -1},
    {ZEB_FORMAT_I420, 1, 3, true, false, cv::COLOR_YUV2BGR_I420, cv::COLOR_BGR2YUV_I420},
    {ZEB_FORMAT_YV12, 1, 3, true, false, cv::COLOR_YUV2BGR_YV12, cv::COLOR_BGR2YUV_YV12},
};

// The entry of `format`, or null for a code that is not a record format (16 to 24).
inline const PixelFormat* pixelFormat(int format) {
    for (const PixelFormat& f : kPixelFormats) {
        if (f.format == format) return &f;
    }
    return nullptr;
}

// Bytes of a packed image of `format` (known): whole pixels of `channels` bytes, or for the 4:2:0
// layouts 3 bytes for every 2 pixels. False when the count does not fit in size_t.
inline bool packedBytes(const PixelFormat& f, uint64_t width, uint64_t height, size_t& bytes) {
    const uint64_t per = f.yuv420 ? 2 : 1;
    const uint64_t groupBytes = f.yuv420 ? 3 : uint64_t(f.channels);
    const uint64_t groups = width * height / per;  // below 2^62 for sides below 2^31
    if (groups > SIZE_MAX / groupBytes) return false;
    bytes = size_t(groups * groupBytes);
    return true;
}

// A matrix header over a packed buffer of `format` (known) and the given image size.
inline cv::Mat packedMat(const PixelFormat& f, int width, int height, void* data) {
    return cv::Mat(f.yuv420 ? height + height / 2 : height, width, CV_8UC(f.channels), data);
}

}  // namespace zeb
