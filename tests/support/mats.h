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

}  // namespace zeb::test
