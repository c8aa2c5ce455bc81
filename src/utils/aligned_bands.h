// Bands of rows of a continuous image for OpenCV's element-wise calls, on the worker threads.
#pragma once

#include <algorithm>
#include <numeric>
#include <opencv2/core.hpp>

namespace zeb {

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
    const int rows = (bandRows + unit - 1) / unit * unit;
    const int bands = (image.rows + rows - 1) / rows;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            body(cv::Range(b * rows, std::min(image.rows, (b + 1) * rows)));
        }
    });
}

}  // namespace zeb
