#include "blur/blur_inputs.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "blur/mask_table.h"
#include "utils/log.h"
#include "utils/row_bands.h"
#include "zeb/limits.h"

namespace zeb {

bool blurRadiusInRange(int maxBlurRadius) {
    if (maxBlurRadius < 0 || maxBlurRadius > kMaxBlurRadius) {
        ZEB_LOGE(kTagLibs, "PointBlur::run: blur radius %d outside 0 to %d", maxBlurRadius,
                 kMaxBlurRadius);
        return false;
    }
    return true;
}

namespace {

bool logBadImages() {
    ZEB_LOGE(kTagLibs, "PointBlur::run: needs a CV_32FC3 image and a CV_32FC1 CoC map of its size");
    return false;
}

bool validMasks(const std::vector<cv::Mat>& masks, int maxBlurRadius) {
    const int maskCount = static_cast<int>(masks.size());
    if (maskCount > kMaskRows || maskCount < maxBlurRadius + 2) {
        ZEB_LOGE(kTagLibs, "PointBlur::run: %d aperture masks for radius %d, needs %d to %d",
                 maskCount, maxBlurRadius, maxBlurRadius + 2, kMaskRows);
        return false;
    }
    for (int k = 0; k < maskCount; ++k) {
        if (masks[k].type() != CV_32FC3 || masks[k].rows != 2 * k + 1 ||
            masks[k].cols != 2 * k + 1) {
            ZEB_LOGE(kTagLibs, "PointBlur::run: aperture mask %d is not %d x %d CV_32FC3", k,
                     2 * k + 1, 2 * k + 1);
            return false;
        }
    }
    return true;
}

}  // namespace

bool validBlurInputs(const cv::Mat& source, const cv::Mat& coc, const std::vector<cv::Mat>& masks,
                     int maxBlurRadius) {
    if (source.empty() || source.type() != CV_32FC3 || coc.type() != CV_32FC1 ||
        coc.size() != source.size()) {
        return logBadImages();
    }
    return validMasks(masks, maxBlurRadius);
}

bool validScene(const cv::Mat& source, const std::vector<cv::Mat>& masks) {
    if (source.empty() || source.type() != CV_32FC3) return logBadImages();
    return validMasks(masks, std::clamp(static_cast<int>(masks.size()) - 2, 0, kMaxBlurRadius));
}

bool workSizeFits(cv::Size work, int width, int height) {
    if (!depthFitsBuffers(work.width, work.height, width, height)) {
        ZEB_LOGE(kTagLibs,
                 "PointBlur::run: working size %d x %d does not fit the buffers of %d x %d",
                 work.width, work.height, width, height);
        return false;
    }
    return true;
}

bool radiusMap(const cv::Mat& borderedCoc, int maxBlurRadius, cv::Mat& radius) {
    CV_Assert(borderedCoc.type() == CV_32FC1 && borderedCoc.isContinuous());
    radius.create(borderedCoc.size(), CV_8UC1);
    // In bands on the workers, each converted while its floats are in the cache; the largest
    // radius of each band is kept for the check below.
    std::vector<double> largest(size_t(borderedCoc.rows), 0.0);
    forEachAlignedBand(borderedCoc, 16, [&](const cv::Range& rows) {
        const cv::Mat coc = borderedCoc.rowRange(rows);
        cv::Mat scaled;
        cv::addWeighted(coc, maxBlurRadius, coc, 0.0, -0.5, scaled, -1);
        cv::Mat band = radius.rowRange(rows);
        scaled.convertTo(band, CV_8U, 1.0, 0.0);
        cv::minMaxLoc(band, nullptr, &largest[size_t(rows.start)]);
    });
    // A CoC above 1 would give windows beyond the frame and mask rows beyond the table.
    if (*std::max_element(largest.begin(), largest.end()) > maxBlurRadius) {
        ZEB_LOGE(kTagLibs, "PointBlur::run: CoC map has values above 1");
        return false;
    }
    return true;
}

}  // namespace zeb
