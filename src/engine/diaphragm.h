// Aperture images: the diaphragm of a lens iris, the shape that every out-of-focus highlight of a
// refocused picture takes. The built-in one is a nine-bladed iris.
#pragma once

#include <opencv2/core.hpp>

#include "engine/lens_settings.h"

namespace zeb {

// Side of the square diaphragm image, in pixels.
inline constexpr int kDiaphragmSize = 256;

// The built-in diaphragm: a kDiaphragmSize x kDiaphragmSize CV_8UC1 header over read-only bytes
// of 8-bit transmission (0 = opaque), without a copy. A regular nonagon centred in the image whose
// transmission rises from 125 at the centre towards its sides, with a bright rim (up to 247) just
// inside them and a sparse fringe of 1 just outside. The bytes are made at the first call (safe
// from any static initialiser) and never written afterwards: nothing may write through the header.
cv::Mat builtInDiaphragm();

// Writes the diaphragm of `shape` (valid) into the kDiaphragmSize x kDiaphragmSize bytes at
// `image`, in the built-in image's layout, profile and rim; the default shape gives exactly the
// built-in bytes. Rows are spread over OpenCV's worker threads.
void makeDiaphragm(const ApertureShape& shape, unsigned char* image);

}  // namespace zeb
