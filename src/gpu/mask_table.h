// Layout of the packed aperture-mask table that the blur kernel reads. Shared by the engine,
// which builds the masks, and the GPU engine, which packs and uploads them.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace zeb {

// Three-float elements per table row; the kernel's MASK_LEN.
inline constexpr int kMaskLen = 300;
// Rows the device buffer holds: radii 0 to 8, since a side-19 mask (361 elements) does not fit.
inline constexpr int kMaskRows = 9;
// Largest render radius: the kernel reads rows up to radius + 1.
inline constexpr int kMaxRenderRadius = kMaskRows - 2;
// Bytes of the device buffer: rows x elements x 3 floats.
inline constexpr size_t kMaskTableBytes = size_t(kMaskRows) * kMaskLen * 3 * sizeof(float);

// Packs masks[k] ((2k + 1) x (2k + 1), CV_32FC3) row by row into the first elements of row k of a
// masks.size() x kMaskLen CV_32FC3 matrix; the rest stays 0. The caller keeps masks.size() <=
// kMaskRows.
void packMaskTable(const std::vector<cv::Mat>& masks, cv::Mat& table);

}  // namespace zeb
