// Plain single-threaded C++ version of the variable-radius aperture blur, and the test inputs it
// is checked on: aperture masks from a drawn nine-sided diaphragm, a real photograph in the
// exposure domain and a CoC map from its disparity.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace zeb::test {

// Masks of radius 0 ... count - 1 (side 2k + 1, CV_32FC3, each channel summing to 1), resampled
// with area interpolation from a 256 x 256 nonagon whose weights rise towards a bright rim.
std::vector<cv::Mat> apertureMasks(int count = 9);

// aloeL.jpg resized to `size`, each channel v replaced by exp(v * 6 / 255) (CV_32FC3).
cv::Mat exposureImage(cv::Size size);

// aloeGT.png resized to `size`: |d - d(focus)| min-max normalised to [0, 1] (CV_32FC1). The
// focus point is given in the resized image.
cv::Mat cocMap(cv::Size size, cv::Point focus);

// The blur of `source` by `coc` with `masks` and largest radius R, computed pixel by pixel with
// the kernel's algorithm (bordered by 15 replicated pixels, cropped back).
cv::Mat referencePointBlur(const cv::Mat& source, const cv::Mat& coc,
                           const std::vector<cv::Mat>& masks, int maxBlurRadius);

}  // namespace zeb::test
