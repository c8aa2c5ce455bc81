#include "engine/blur_finish.h"

#include <opencv2/imgproc.hpp>

#include "utils/row_bands.h"

namespace zeb {
namespace {

constexpr int kBandRows = 16;

}  // namespace

void finishBlur(cv::Mat& blurred, double exposureGain, cv::Mat& result) {
    CV_Assert(blurred.type() == CV_32FC3 && blurred.isContinuous());
    if (exposureGain > 0) {
        // Back from the exposure domain: the blur averaged exp(v * g / 255), where highlights
        // weigh far more than in a plain average.
        forEachAlignedBand(blurred, kBandRows, [&](const cv::Range& rows) {
            cv::Mat band = blurred.rowRange(rows);
            cv::log(band, band);
            band.convertTo(band, -1, 255.0 / exposureGain, 0.0);
        });
    }
    result.create(blurred.size(), CV_8UC3);
    forEachAlignedBand(blurred, kBandRows, [&](const cv::Range& rows) {
        cv::Mat smooth;
        cv::GaussianBlur(blurred.rowRange(rows), smooth, cv::Size(3, 3), 0.7, 0.0,
                         cv::BORDER_DEFAULT);
        cv::Mat out = result.rowRange(rows);
        smooth.convertTo(out, CV_8UC3, 1.0, 0.0);
    });
}

}  // namespace zeb
