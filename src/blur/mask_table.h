// Layout of the packed aperture-mask table that the blur kernel reads. Shared by the engine,
// which builds the masks, and the GPU engine, which packs and uploads them.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "zeb/limits.h"

namespace zeb {

// Three-float elements per row of the packed table.
inline constexpr int kMaskRowLength = 300;

// The blur reads the masks of radius m and m + 1: a row holds the mask one above the largest.
static_assert((2 * kMaxBlurRadius + 3) * (2 * kMaxBlurRadius + 3) <= kMaskRowLength,
              "a mask row holds the largest mask the blur reads");

// Rows the device buffer holds: radii 0 to kMaxBlurRadius + 1, as the kernel reads the row above
// a pixel's radius.
inline constexpr int kMaskRows = kMaxBlurRadius + 2;
// Bytes of the device buffer: rows x kMaskRowLength elements x 3 floats.
inline constexpr size_t kMaskTableBytes = size_t(kMaskRows) * kMaskRowLength * 3 * sizeof(float);

// Packs masks[k] ((2k + 1) x (2k + 1), CV_32FC3) row by row into the first elements of row k of a
// masks.size() x kMaskRowLength CV_32FC3 matrix; the rest stays 0. The caller keeps masks.size() <=
// kMaskRows.
void packMaskTable(const std::vector<cv::Mat>& masks, cv::Mat& table);

}  // namespace zeb
