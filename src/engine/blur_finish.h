// The working-size pass after the point blur, spread over OpenCV's worker threads.
#pragma once

#include <opencv2/core.hpp>

namespace zeb {

// Brings the point blur's result `blurred` (CV_32FC3, rows at any step: it may lie in a device's
// mapped buffer; only read) back from the exposure domain (log, then times 255 / exposureGain;
// as it is for gain 0), smooths it with the 3 x 3 Gaussian of sigma 0.7 (borders reflected as
// cv::BORDER_DEFAULT does) and rounds it to 8 bits into `result` (made or reused at its size),
// in one sweep of bands of rows. The values are those of the OpenCV calls cv::log, convertTo,
// cv::GaussianBlur and convertTo to CV_8U in single precision, with a vector logarithm of its own
// and no fused multiply-add: a sample lying within float rounding of a half level may round the
// other way (a level apart).
void finishBlur(const cv::Mat& blurred, double exposureGain, cv::Mat& result);

}  // namespace zeb
