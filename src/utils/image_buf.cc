#include "zeb/image_buf.h"

#include <cstdint>
#include <limits>

size_t zeb_buffer_bytes(int format, int width, int height) {
    if (width < 1 || height < 1) return 0;
    // Bytes per pixel, in halves so that 4:2:0 (1.5 bytes) is exact.
    uint64_t halves = 0;
    switch (format) {
        case ZEB_FORMAT_GRAY:
            halves = 2;
            break;
        case ZEB_FORMAT_RGB:
        case ZEB_FORMAT_BGR:
            halves = 6;
            break;
        case ZEB_FORMAT_RGBA:
        case ZEB_FORMAT_BGRA:
            halves = 8;
            break;
        case ZEB_FORMAT_NV12:
        case ZEB_FORMAT_NV21:
        case ZEB_FORMAT_I420:
        case ZEB_FORMAT_YV12:
            if (width % 2 != 0 || height % 2 != 0) return 0;
            halves = 3;
            break;
        default:
            return 0;
    }
    // Two positive 31-bit sizes and a factor of 8 fit in 65 bits at most; 64 is enough after the
    // halving since width * height < 2^62.
    const uint64_t bytes =
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * halves / 2;
    if (bytes > std::numeric_limits<size_t>::max()) return 0;
    return static_cast<size_t>(bytes);
}
