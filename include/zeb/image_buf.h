// Buffer records that carry pixels across the library's boundary, their format codes, and the
// bytes a packed image takes. A C header: C and C++ callers include it.
// The application owns every buffer a record points to: it allocates it before a call, large
// enough for the bytes the call writes, and frees it afterwards. The library keeps no pointer
// into an application buffer after a call returns.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zeb/export.h"

// Pixel layouts. w = width, h = height; all samples are 8-bit. The YUV layouts are 4:2:0 and need
// an even width and height.
enum zeb_format {
    ZEB_FORMAT_GRAY = 16,  // one channel; the only format of depth maps        w * h bytes
    ZEB_FORMAT_RGB = 17,   // R, G, B                                             3 * w * h
    ZEB_FORMAT_BGR = 18,   // B, G, R                                             3 * w * h
    ZEB_FORMAT_RGBA = 19,  // R, G, B, A                                          4 * w * h
    ZEB_FORMAT_BGRA = 20,  // B, G, R, A                                          4 * w * h
    ZEB_FORMAT_NV12 = 21,  // Y plane, then w * h/2 bytes of interleaved U, V     3/2 * w * h
    ZEB_FORMAT_NV21 = 22,  // Y plane, then interleaved V, U                      3/2 * w * h
    ZEB_FORMAT_I420 = 23,  // Y plane, U plane, V plane (chroma planes w/2 * h/2) 3/2 * w * h
    ZEB_FORMAT_YV12 = 24,  // Y plane, V plane, U plane                           3/2 * w * h
};

// A packed image in one buffer, rows top to bottom without padding. For the YUV formats `height`
// is the image height (rows of the luma plane) and the planes follow each other in `data`.
struct zeb_img_buf {
    uint8_t* data;
    int32_t width;
    int32_t height;
    int32_t format;
};

// A semi-planar image: luma plane, and the chroma bytes in `uv` (for NV12/NV21 the interleaved
// plane; for I420/YV12 both chroma planes back to back in their packed order). The library never
// reads or writes `width` and `height`.
struct zeb_img_Y_UV_buf {
    uint8_t* y;
    uint8_t* uv;
    int32_t width;
    int32_t height;
    int32_t format;
};

// A planar image: luma, U (Cb) and V (Cr) planes, each chroma plane (w/2) x (h/2). The library
// never reads or writes `width` and `height`.
struct zeb_img_Y_U_V_buf {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int32_t width;
    int32_t height;
    int32_t format;
};

#ifndef __cplusplus
typedef enum zeb_format zeb_format;
typedef struct zeb_img_buf zeb_img_buf;
typedef struct zeb_img_Y_UV_buf zeb_img_Y_UV_buf;
typedef struct zeb_img_Y_U_V_buf zeb_img_Y_U_V_buf;
#endif

// Tallest image of a YUV layout: its packed rows, height + height / 2, are counted in 32 bits.
#define ZEB_MAX_YUV_HEIGHT 1431655764

#ifdef __cplusplus
extern "C" {
#endif

// Bytes an image of `format` and the given size occupies in a packed buffer, or 0 when the format
// is unknown, a size is not positive, a YUV size is odd or taller than ZEB_MAX_YUV_HEIGHT, or the
// size does not fit in size_t. For strided planes, zeb_image_init_layout (zeb/engine.h) gives
// each plane's size.
ZEB_API size_t zeb_buffer_bytes(int format, int width, int height);

#ifdef __cplusplus
}  // extern "C"
#endif
