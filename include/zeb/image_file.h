// Image files (any format OpenCV's codecs handle) to and from the buffer records. Reading decodes
// into the caller's buffers, which must be large enough: zeb_read_info tells the size first.
// Every function returns 0, or -1 after an error line (tag "zeb_libs").
#pragma once

#include "zeb/export.h"
#include "zeb/image_buf.h"

// Width and height of the image in the file at `path`, without decoding its pixels into a
// caller's buffer. Allocate zeb_buffer_bytes(format, *width, *height) bytes for zeb_read.
ZEB_API int zeb_read_info(const char* path, int* width, int* height);

// Decodes `path` into record->data in record->format (16 to 24); sets width and height.
ZEB_API int zeb_read(const char* path, zeb_img_buf* record);

// Decodes `path` into the luma and chroma buffers in record->format (NV12, NV21, I420, YV12).
ZEB_API int zeb_read(const char* path, zeb_img_Y_UV_buf* record);

// Decodes `path` into the three planes in record->format (I420 or YV12).
ZEB_API int zeb_read(const char* path, zeb_img_Y_U_V_buf* record);

// Encodes the packed image of `record` to `path`; the extension picks the codec. The caller's
// pixels are never changed.
ZEB_API int zeb_write(const char* path, zeb_img_buf* record);
