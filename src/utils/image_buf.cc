#include "zeb/image_buf.h"

#include <cstdint>
#include <limits>

static_assert(int64_t{ZEB_MAX_YUV_HEIGHT} + ZEB_MAX_YUV_HEIGHT / 2 <= INT32_MAX,
              "packed 4:2:0 rows must fit an int");

size_t zeb_buffer_bytes(int format, int width, int height) {
    if (width < 1 || height < 1) return 0;
    // Bytes for every `per` pixels: 4:2:0 takes 3 bytes for 2 pixels.
    uint64_t bytes = 0;
    uint64_t per = 1;
    switch (format) {
        case ZEB_FORMAT_GRAY:
            bytes = 1;
            break;
        case ZEB_FORMAT_RGB:
        case ZEB_FORMAT_BGR:
            bytes = 3;
            break;
        case ZEB_FORMAT_RGBA:
        case ZEB_FORMAT_BGRA:
            bytes = 4;
            break;
        case ZEB_FORMAT_NV12:
        case ZEB_FORMAT_NV21:
        case ZEB_FORMAT_I420:
        case ZEB_FORMAT_YV12:
            if (width % 2 != 0 || height % 2 != 0 || height > ZEB_MAX_YUV_HEIGHT) return 0;
            bytes = 3;
            per = 2;
            break;
        default:
            return 0;
    }
    // Below 2^62, and a multiple of 4 for the 4:2:0 layouts.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t groups = pixels / per;
    if (groups > std::numeric_limits<size_t>::max() / bytes) return 0;
    return static_cast<size_t>(groups * bytes);
}
