// What every point-blur engine checks and derives before it blurs: the refusals of a run, with
// their log lines (tag "zeb_libs"), and the bordered radius map.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace zeb {

// False, after logging, when the largest radius lies outside 0 ... kMaxBlurRadius.
bool blurRadiusInRange(int maxBlurRadius);

// False, after logging, unless source is a CV_32FC3 image, coc a CV_32FC1 map of its size, and
// masks the maxBlurRadius + 2 to kMaskRows aperture masks of side 2k + 1, CV_32FC3.
bool validBlurInputs(const cv::Mat& source, const cv::Mat& coc, const std::vector<cv::Mat>& masks,
                     int maxBlurRadius);

// The scene's half of those checks: the image, and masks for the largest radius they allow.
bool validScene(const cv::Mat& source, const std::vector<cv::Mat>& masks);

// False, after logging, when the working size breaks the capacity rule for width x height.
bool workSizeFits(cv::Size work, int width, int height);

// The lower integer radius of each pixel of the bordered CoC map: coc * R - 0.5 rounded to
// nearest, saturated to 0 ... 255 (CV_8UC1). False, after logging, when a CoC above 1 would give
// a radius above R.
bool radiusMap(const cv::Mat& borderedCoc, int maxBlurRadius, cv::Mat& radius);

}  // namespace zeb
