// The image file formats the library reads and writes, told by their leading bytes or by a file
// name's extension, and the size and orientation their headers declare, read without decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zeb {

enum class ImageCodec { kUnknown, kJpeg, kPng, kWebp, kBmp, kTiff };

// Bytes codecOfContent needs to tell every format.
inline constexpr size_t kSignatureBytes = 12;

// The format whose signature starts `head` (n bytes); kUnknown for any other content.
ImageCodec codecOfContent(const uint8_t* head, size_t n);

// The format an output path names by its extension (case-insensitive): .jpg .jpeg .jpe, .png,
// .webp, .bmp, .tif .tiff; kUnknown for any other path.
ImageCodec codecOfExtension(const char* path);

// The extension OpenCV's encoder of `codec` is chosen by (".jpg", ...).
const char* encoderExtension(ImageCodec codec);

// Fills `out` with n bytes from `offset` of the file; false when they are not all there.
using ByteReader = std::function<bool(uint64_t offset, size_t n, uint8_t* out)>;

struct ImageHeader {
    int width = 0;  // as stored, before the orientation is applied
    int height = 0;
    int orientation = 1;  // the Exif/TIFF orientation tag, 1 to 8; 1 when absent or invalid
};

// Reads the size and orientation that the header of a `codec` file declares. False when the
// header is truncated, malformed or declares a size of 0 or beyond the int range.
bool readImageHeader(ImageCodec codec, const ByteReader& read, ImageHeader& header);

// Whether the JPEG file in `bytes` (n bytes) is whole: its segments and entropy-coded scans run on
// to an end-of-image marker after at least one scan. Decoders take a file cut short for a warning
// and invent the missing rows; this tells it apart without decoding. Bytes after the marker (a
// camera's trailer) are allowed.
bool jpegComplete(const uint8_t* bytes, size_t n);

}  // namespace zeb
