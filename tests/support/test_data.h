// The real inputs of the tests and benchmarks: Debian's aloe photograph and its disparity, from
// opencv-doc's sample data, decoded once per program and resampled to the sizes a case needs.
// The built-in diaphragm comes from the engine itself (builtInDiaphragm in engine/diaphragm.h).
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace zeb::test {

// Path of a file in the sample data (aloeL.jpg, aloeR.jpg, aloeGT.png).
std::string dataFile(const std::string& name);

// aloeL.jpg, 1282 x 1110 8-bit BGR, and aloeGT.png, its 8-bit disparity of the same size (bright
// = near). Read-only; both throw std::runtime_error when the file cannot be read.
const cv::Mat& aloePhoto();
const cv::Mat& aloeDisparity();

// The photograph and the disparity resampled to `size`.
cv::Mat aloePhotoAt(cv::Size size, int interpolation = cv::INTER_AREA);
cv::Mat aloeDepthAt(cv::Size size, int interpolation = cv::INTER_NEAREST);

}  // namespace zeb::test
