// Image files with hostile content in mind: only regular files, only the formats of
// image_header.h, the declared size checked against a pixel limit before anything is decoded,
// the orientation tag applied by the library itself, and writes that replace a file only once
// the new one is complete. Every failure is logged (tag "zeb_libs").
#pragma once

#include <opencv2/core.hpp>

namespace zeb {

// Width and height of the picture in the file, upright (swapped for the orientations that turn
// it by a quarter), read from the header alone. False after an error line.
bool readImageInfo(const char* path, int& width, int& height);

// Decodes the file with `flags` (cv::IMREAD_GRAYSCALE, cv::IMREAD_COLOR or cv::IMREAD_UNCHANGED)
// and turns it upright; the size is that of readImageInfo. Empty after an error line.
cv::Mat readImageFile(const char* path, int flags);

// Encodes `image` in the format the extension of `path` names and puts it in place through a
// temporary file in the same folder: a failed write leaves the file that was there as it was.
// False after an error line.
bool writeImageFile(const char* path, const cv::Mat& image);

// SaveMatImg's conversion and write: `image` holds the picture in `format` (ZEB_FORMAT_*); RGB,
// RGBA and the YUV layouts become a new BGR matrix in `image` first, the rest is written as it is.
// False after an error line.
bool saveImage(const char* path, cv::Mat& image, int format);

}  // namespace zeb
