// Disparity of a rectified stereo pair for zeb-refocus, with OpenCV's semi-global matcher.
#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace zeb::tools {

struct StereoDepth {
    cv::Mat disparity;      // CV_8UC1 at the matched size: disparity in its pixels, bright = near
    cv::Size matched;       // size the pair was matched at
    int disparities = 0;    // search range in pixels
    double validShare = 0;  // share of pixels the matcher found, before the holes were filled
};

// Matches `left` against `right` (BGR, same size; the left image is the photograph). Pairs wider
// than 1600 pixels are area-reduced by a whole factor first. Fails with the reason in `error`.
bool computeStereoDepth(const cv::Mat& left, const cv::Mat& right, StereoDepth& result,
                        std::string& error);

// Fills the pixels the matcher left without a disparity (CV_16S, 16ths of a pixel, negative for
// none) with the farther of the nearest found ones to their left and right on the same row.
// Such holes are mostly occlusions: background seen by one camera only, beside a nearer object.
void fillDisparityHoles(cv::Mat& disparity16);

}  // namespace zeb::tools
