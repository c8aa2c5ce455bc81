// OpenCV-typed helpers kept for existing callers (they link ZebRefocus::opencv or
// zebrefocus-opencv).
//
// Rotation of any matrix by a multiple of 90 degrees, replacing the caller's matrix. Elements are
// moved whole; a packed YUV image is rotated as a plain matrix, which is not a rotated YUV image.
#pragma once

#include <opencv2/core.hpp>

#include "zeb/export.h"

// Rotates `image` anticlockwise by `degree` (0, 90, 180, 270 or 360).
ZEB_API void AnticlockwiseRotation(cv::Mat& image, int degree);

// Rotates `image` clockwise by `degree` (0, 90, 180, 270 or 360).
ZEB_API void ClockwiseRotation(cv::Mat& image, int degree);
