// Aperture masks: the diaphragm image resampled to one normalised weight mask per blur radius.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/zeb_refocus.h"

namespace zeb {
namespace {

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    const size_t rowBytes = static_cast<size_t>(a.cols) * a.elemSize();
    for (int row = 0; row < a.rows; ++row) {
        if (std::memcmp(a.ptr(row), b.ptr(row), rowBytes) != 0) return false;
    }
    return true;
}

}  // namespace

void ZEBRefocus::updateMasks(const cv::Mat& diaphragm, int blurRadius, double minFNumber) {
    // The masks depend on nothing else: a new photograph with the same diaphragm keeps them.
    const int maxRadius = static_cast<int>(std::lround(blurRadius / minFNumber));
    if (!m_apertureMasks.empty() && maxRadius == m_maxRadius &&
        sameImage(diaphragm, m_maskDiaphragm)) {
        return;
    }
    // Should the rebuild fail half way, the next call rebuilds again.
    m_maskDiaphragm.release();
    m_diaphragm = diaphragm;
    creat_maskLUT(m_diaphragm, blurRadius, minFNumber);
    m_maskDiaphragm = diaphragm.clone();
}

void ZEBRefocus::creat_maskLUT(cv::Mat& diaphragm, int blurRadius, double minFNumber) {
    // The float buffer is the engine's own; the 8-bit image it came from is never written.
    diaphragm.convertTo(diaphragm, CV_32F, 1.0, 0.0);
    m_maxRadius = static_cast<int>(std::lround(blurRadius / minFNumber));
    // One radius beyond the largest: the blur blends the masks of two neighbouring radii.
    const int largestSide = 2 * m_maxRadius + 3;

    // Entry k is the mask of radius k (side 2k + 1). The masks do not depend on each other: they
    // are made side by side on OpenCV's workers, which keeps a new aperture shape quick.
    std::vector<cv::Mat> masks(static_cast<size_t>(largestSide / 2 + 1));
    cv::parallel_for_(cv::Range(0, static_cast<int>(masks.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const int side = 2 * k + 1;
            cv::Mat weights;
            cv::resize(diaphragm, weights, cv::Size(side, side), 0, 0, cv::INTER_AREA);
            cv::normalize(weights, weights, 1.0, 0.0, cv::NORM_L1, -1, cv::noArray());
            cv::merge(std::vector<cv::Mat>{weights, weights, weights}, masks[k]);
        }
    });
    m_apertureMasks.swap(masks);
    m_sceneUploaded = false;
}

}  // namespace zeb
