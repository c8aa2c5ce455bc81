// Small matrix helpers the tests share.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace zeb::test {

// `src` through cv::cvtColor with `code`, into a new matrix.
inline cv::Mat converted(const cv::Mat& src, int code) {
    cv::Mat dst;
    cv::cvtColor(src, dst, code);
    return dst;
}

// The same size, type and bytes.
inline bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size == b.size && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Largest |a - b| / max(|b|, 1) over all elements.
inline double maxRelativeError(const cv::Mat& actual, const cv::Mat& expected) {
    cv::Mat a = actual.reshape(1);
    cv::Mat b = expected.reshape(1);
    cv::Mat scale = cv::max(cv::abs(b), 1.0);
    cv::Mat error;
    cv::divide(cv::abs(a - b), scale, error);
    double largest = 0.0;
    cv::minMaxLoc(error, nullptr, &largest);
    return largest;
}

}  // namespace zeb::test
