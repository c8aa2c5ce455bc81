#include "stereo_depth.h"

#include <algorithm>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace zeb::tools {

namespace {

// Wider pairs cost the matcher time and memory in proportion to width x height x range, and the
// engine works at a quarter of the photograph's size anyway.
constexpr int kMaxMatchWidth = 1600;

// Matcher settings. The range is a sixth of the width, in steps of 16 and at most 256 so that
// the disparity fits 8 bits; 5 x 5 blocks with the smoothness penalties OpenCV's own sample
// uses for colour (8 and 32 x channels x block area); the three-way pass, close in quality to
// the full eight-way one at a fraction of its memory.
constexpr int kBlockSize = 5;
constexpr int kChannels = 3;
constexpr int kUniquenessRatio = 10;
constexpr int kSpeckleWindow = 100;
constexpr int kSpeckleRange = 2;
constexpr int kPreFilterCap = 63;
constexpr int kLeftRightMaxDiff = 1;

int disparityRange(int width) {
    const int range = (width / 6 + 15) / 16 * 16;
    return std::clamp(range, 16, 256);
}

}  // namespace

void fillDisparityHoles(cv::Mat& disparity16) {
    CV_Assert(disparity16.type() == CV_16SC1);
    for (int y = 0; y < disparity16.rows; ++y) {
        short* row = disparity16.ptr<short>(y);
        const int n = disparity16.cols;
        int x = 0;
        while (x < n) {
            if (row[x] >= 0) {
                ++x;
                continue;
            }
            int end = x;
            while (end < n && row[end] < 0) ++end;
            const short left = x > 0 ? row[x - 1] : -1;
            const short right = end < n ? row[end] : -1;
            short fill = 0;
            if (left >= 0 && right >= 0) {
                fill = std::min(left, right);
            } else if (left >= 0 || right >= 0) {
                fill = std::max(left, right);
            }
            std::fill(row + x, row + end, fill);
            x = end;
        }
    }
}

bool computeStereoDepth(const cv::Mat& left, const cv::Mat& right, StereoDepth& result,
                        std::string& error) {
    if (left.size() != right.size()) {
        error = "the stereo pair's images differ in size (" + std::to_string(left.cols) + " x " +
                std::to_string(left.rows) + " and " + std::to_string(right.cols) + " x " +
                std::to_string(right.rows) + ")";
        return false;
    }
    if (left.empty()) {
        error = "the stereo pair's images are empty";
        return false;
    }
    // The size check comes before the reduction, which takes a short wide pair to no rows.
    const int factor = (left.cols + kMaxMatchWidth - 1) / kMaxMatchWidth;
    const cv::Size reduced(left.cols / factor, left.rows / factor);
    const int range = disparityRange(reduced.width);
    if (reduced.width <= range || reduced.height < kBlockSize) {
        const std::string size = std::to_string(left.cols) + " x " + std::to_string(left.rows);
        const std::string matched =
            std::to_string(reduced.width) + " x " + std::to_string(reduced.height);
        error = "the stereo pair is too small to match: " + size +
                (factor > 1 ? " (reduced to " + matched + " to be matched)" : "") +
                "; the matcher needs at least " + std::to_string(kBlockSize) + " rows and more than " +
                std::to_string(range) + " columns";
        return false;
    }
    cv::Mat l = left;
    cv::Mat r = right;
    if (factor > 1) {
        cv::resize(left, l, reduced, 0, 0, cv::INTER_AREA);
        cv::resize(right, r, reduced, 0, 0, cv::INTER_AREA);
    }
    const int area = kBlockSize * kBlockSize;
    const cv::Ptr<cv::StereoSGBM> matcher =
        cv::StereoSGBM::create(0, range, kBlockSize, 8 * kChannels * area, 32 * kChannels * area,
                               kLeftRightMaxDiff, kPreFilterCap, kUniquenessRatio, kSpeckleWindow,
                               kSpeckleRange, cv::StereoSGBM::MODE_SGBM_3WAY);
    cv::Mat disparity16;
    matcher->compute(l, r, disparity16);
    result.validShare =
        static_cast<double>(cv::countNonZero(disparity16 >= 0)) / disparity16.total();
    fillDisparityHoles(disparity16);
    // The fill leaves one-row streaks where a row's nearest found pixels were wrong; a small
    // median removes them without moving edges.
    disparity16.convertTo(result.disparity, CV_8U, 1.0 / 16.0);
    cv::medianBlur(result.disparity, result.disparity, 5);
    result.matched = l.size();
    result.disparities = range;
    return true;
}

}  // namespace zeb::tools
