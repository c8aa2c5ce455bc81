// Conversions of 4:2:0 images between YUV and 8-bit BGR by the matrix and range of a colour space
// other than OpenCV's own (limited-range BT.601, which image_convert.h keeps to OpenCV for the
// bytes of the record interface): full-range BT.601 (JFIF, as Android camera frames are) and
// limited-range BT.709.
#pragma once

#include <opencv2/core.hpp>

#include "zeb/engine.h"

namespace zeb {

// True for the ZEB_COLOR_SPACE_* codes.
bool knownColorSpace(int colorSpace);

// Converts a checked 4:2:0 image (NV21, I420, YV12, YUV_420_888) into `bgr` (CV_8UC3, made or
// kept at the image's size). Each pixel takes the chroma sample of its 2 x 2 block.
void yuvToBgr(const zeb_image& image, int colorSpace, cv::Mat& bgr);

// Writes the BGR `rows` (an even number, but for the last rows of an odd picture) as the rows
// from `firstRow` (even) on of a checked, writable 4:2:0 output of their width. A chroma sample
// is the mean of its 2 x 2 block. Bands converted apart give the bytes of the whole picture.
void bgrRowsToYuv(const cv::Mat& rows, int firstRow, int colorSpace, const zeb_image& image);

}  // namespace zeb
