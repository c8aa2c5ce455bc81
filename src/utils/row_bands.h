// Bands of rows, run on OpenCV's worker threads.
#pragma once

#include <algorithm>
#include <numeric>
#include <opencv2/core.hpp>

namespace zeb {

// Calls body(first, end) for the bands of `bandRows` rows (the last one shorter) of an image of
// `rows` rows, on OpenCV's worker threads.
template <typename Body>
void forEachRowBand(int rows, int bandRows, Body&& body) {
    const int bands = (rows + bandRows - 1) / bandRows;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            body(b * bandRows, std::min(rows, (b + 1) * bandRows));
        }
    });
}

// Samples a band starts at a multiple of: above any vector width.
constexpr int kBandSampleAlignment = 64;

// Calls body(rows) for bands of at least `bandRows` rows of `image` (continuous), on OpenCV's
// worker threads. Every band but the last holds a multiple of kBandSampleAlignment samples, so
// that an element-wise OpenCV call on a band runs its vector loop and its scalar tail over the
// same samples as the call on the whole image does, and gives its bytes.
template <typename Body>
void forEachAlignedBand(const cv::Mat& image, int bandRows, Body&& body) {
    const int samples = image.cols * image.channels();
    const int unit = kBandSampleAlignment / std::gcd(samples, kBandSampleAlignment);
    forEachRowBand(image.rows, (bandRows + unit - 1) / unit * unit,
                   [&](int first, int end) { body(cv::Range(first, end)); });
}

}  // namespace zeb
