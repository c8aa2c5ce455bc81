#include "depth_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "zeb/limits.h"

namespace zeb::tools {

namespace {

constexpr int kMinSide = 4;  // the engine's smallest depth map

// The program's engine comes from the default init.
bool fitsEngine(cv::Size depth) {
    return depthFitsBuffers(depth.width, depth.height, kDefaultInitWidth, kDefaultInitHeight);
}

std::string sizeText(cv::Size s) {
    return std::to_string(s.width) + " x " + std::to_string(s.height);
}

std::string scaleText(double scale) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", scale);
    return text;
}

}  // namespace

DepthPlan planDepth(cv::Size photo, cv::Size depth, double workScale) {
    const int64_t mismatch = static_cast<int64_t>(photo.width) * depth.height -
                             static_cast<int64_t>(depth.width) * photo.height;
    const bool aspectOk = (mismatch < 0 ? -mismatch : mismatch) < photo.height;
    const auto withAspect = [&](int height) {
        const int width =
            static_cast<int>(std::lround(static_cast<double>(height) * photo.width / photo.height));
        return cv::Size(std::max(kMinSide, width), std::max(kMinSide, height));
    };
    const cv::Size work(
        std::max(kMinSide, static_cast<int>(std::lround(photo.width * workScale))),
        std::max(kMinSide, static_cast<int>(std::lround(photo.height * workScale))));
    const std::string scale = " (work scale " + scaleText(workScale) + ")";

    DepthPlan plan{depth, cv::INTER_AREA, std::string()};
    if (aspectOk) {
        // The heights decide: the engine maps the focus point by them, and the aspect ratio is
        // the photograph's already.
        const bool larger = depth.height > work.height;
        plan.size = larger ? work : depth;
        plan.note = larger ? "area-averaged to " + sizeText(work) + scale : "used as it is" + scale;
    } else {
        plan.interpolation = cv::INTER_NEAREST;
        plan.size = withAspect(std::min(depth.height, work.height));
        plan.note = "resized to " + sizeText(plan.size) +
                    " (nearest neighbour, codes kept): its aspect ratio differs from the "
                    "photograph's";
    }
    if (!fitsEngine(plan.size)) {
        cv::Size target = plan.size;
        while (!fitsEngine(target) && target.height > kMinSide) {
            target = withAspect(target.height * 9 / 10);
        }
        plan.size = target;
        plan.note = (plan.interpolation == cv::INTER_AREA ? "area-averaged to "
                                                          : "resized (nearest neighbour) to ") +
                    sizeText(target) + ": the engine's blur buffers hold no more";
    }
    return plan;
}

cv::Mat applyDepthPlan(const cv::Mat& depth, const DepthPlan& plan) {
    if (plan.size == depth.size()) return depth;
    cv::Mat resized;
    cv::resize(depth, resized, plan.size, 0, 0, plan.interpolation);
    return resized;
}

}  // namespace zeb::tools
