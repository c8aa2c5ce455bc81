// Image files to and from the buffer records, for C++ callers (zeb_read is overloaded). Reading decodes into the caller's buffers, which
// must be large enough: zeb_read_info tells the size first. Every function returns 0, or -1 after
// an error line (tag "zeb_libs").
//
// Formats: JPEG, PNG, WebP, BMP and TIFF, told by the file's leading bytes when reading and by the
// path's extension when writing (.jpg .jpeg .jpe, .png, .webp, .bmp, .tif .tiff); other files
// and extensions are refused. Only regular files are read. A picture is read upright: its Exif
// (TIFF) orientation tag is applied by every zeb_read layout and by zeb_read_info. A write goes
// to a temporary file in the same folder that replaces `path` only once complete, so a failed
// write leaves an existing file as it was.
#pragma once

#include "zeb/export.h"
#include "zeb/image_buf.h"

// Largest picture read, in pixels: 256 MP, above a 200 MP camera's. Larger files are refused from
// their header before any pixel is decoded.
#define ZEB_MAX_FILE_PIXELS (1 << 28)

// Width and height of the upright picture in the file at `path`, from the file's header alone.
// Allocate zeb_buffer_bytes(format, *width, *height) bytes for zeb_read.
ZEB_API int zeb_read_info(const char* path, int* width, int* height);

// Decodes `path` into record->data in record->format (16 to 24); sets width and height. RGBA and
// BGRA keep the file's alpha channel (255 where it has none).
ZEB_API int zeb_read(const char* path, zeb_img_buf* record);

// Decodes `path` into the luma and chroma buffers in record->format (NV12, NV21, I420, YV12).
ZEB_API int zeb_read(const char* path, zeb_img_Y_UV_buf* record);

// Decodes `path` into the three planes in record->format (I420 or YV12).
ZEB_API int zeb_read(const char* path, zeb_img_Y_U_V_buf* record);

// Encodes the packed image of `record` to `path`; the extension picks the codec. The caller's
// pixels are never changed.
ZEB_API int zeb_write(const char* path, zeb_img_buf* record);

// 1 when zeb_write writes a file named `path` (its extension is one of the list above), else 0.
ZEB_API int zeb_write_supported(const char* path);
