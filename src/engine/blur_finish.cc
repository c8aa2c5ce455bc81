#include "engine/blur_finish.h"

#include <algorithm>
#include <numeric>
#include <opencv2/imgproc.hpp>

namespace zeb {
namespace {

// Samples a band starts at a multiple of: above any vector width.
constexpr int kSampleAlignment = 64;
constexpr int kBandRows = 16;

template <typename Body>
void forEachBand(const cv::Mat& image, Body&& body) {
    const int samples = image.cols * image.channels();
    const int unit = kSampleAlignment / std::gcd(samples, kSampleAlignment);
    const int rows = (kBandRows + unit - 1) / unit * unit;
    const int bands = (image.rows + rows - 1) / rows;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            body(cv::Range(b * rows, std::min(image.rows, (b + 1) * rows)));
        }
    });
}

}  // namespace

void finishBlur(cv::Mat& blurred, double exposureGain, cv::Mat& result) {
    CV_Assert(blurred.type() == CV_32FC3 && blurred.isContinuous());
    if (exposureGain > 0) {
        // Back from the exposure domain: the blur averaged exp(v * g / 255), where highlights
        // weigh far more than in a plain average.
        forEachBand(blurred, [&](const cv::Range& rows) {
            cv::Mat band = blurred.rowRange(rows);
            cv::log(band, band);
            band.convertTo(band, -1, 255.0 / exposureGain, 0.0);
        });
    }
    result.create(blurred.size(), CV_8UC3);
    forEachBand(blurred, [&](const cv::Range& rows) {
        cv::Mat smooth;
        cv::GaussianBlur(blurred.rowRange(rows), smooth, cv::Size(3, 3), 0.7, 0.0,
                         cv::BORDER_DEFAULT);
        cv::Mat out = result.rowRange(rows);
        smooth.convertTo(out, CV_8UC3, 1.0, 0.0);
    });
}

}  // namespace zeb
