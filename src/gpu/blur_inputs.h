// What both point-blur engines check and derive before they blur: the refusals of a run, with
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

// The scene an engine holds from setScene on, for its renders.
struct BlurScene {
    cv::Mat source;
    std::vector<cv::Mat> masks;
    bool ready = false;
};

// The start of a whole run: false, after logging, when the radius is out of range; true with
// `done` set when the radius is 0 and `result` is a copy of `source` (no device work at all).
bool startRun(const cv::Mat& source, int maxBlurRadius, cv::Mat& result, bool& done);

// What a render of the scene checks before it blurs: false, after logging, when it is refused;
// true with `done` set when the radius is 0 and `result` is the scene's source.
bool startRender(const BlurScene& scene, const cv::Mat& coc, int maxBlurRadius, cv::Mat& result,
                 bool& done);

// False, after logging, when the working size breaks the capacity rule for width x height.
bool workSizeFits(cv::Size work, int width, int height);

// The lower integer radius of each pixel of the bordered CoC map: coc * R - 0.5 rounded to
// nearest, saturated to 0 ... 255 (CV_8UC1). False, after logging, when a CoC above 1 would give
// a radius above R.
bool radiusMap(const cv::Mat& borderedCoc, int maxBlurRadius, cv::Mat& radius);

}  // namespace zeb
