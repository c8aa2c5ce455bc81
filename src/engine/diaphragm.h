// Aperture images: the diaphragm of a lens iris, the shape that every out-of-focus highlight of a
// refocused picture takes. The built-in one is a nine-bladed iris.
#pragma once

#include "engine/lens_settings.h"

namespace zeb {

// Side of the square diaphragm image, in pixels.
inline constexpr int kDiaphragmSize = 256;

// kDiaphragmSize x kDiaphragmSize bytes, 8-bit transmission (0 = opaque), row by row from the top.
// A regular nonagon centred in the image whose transmission rises from 125 at the centre towards
// its sides, with a bright rim (up to 247) just inside them and a sparse fringe of 1 just outside.
// The bytes are made once, while the library loads, and never written afterwards; callers wrap
// them in a read-only matrix header.
extern const unsigned char* const g_diaphragmData;

// The same bytes; safe to call from any static initialiser.
const unsigned char* diaphragmData();

// Writes the diaphragm of `shape` (valid) into the kDiaphragmSize x kDiaphragmSize bytes at
// `image`, in the built-in image's layout, profile and rim; the default shape gives exactly the
// built-in bytes. Rows are spread over OpenCV's worker threads.
void makeDiaphragm(const ApertureShape& shape, unsigned char* image);

}  // namespace zeb
