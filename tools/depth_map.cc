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
    DepthPlan plan{depth, cv::INTER_AREA, std::string(), true};
    if (photo.width <= 0 || photo.height <= 0 || depth.width <= 0 || depth.height <= 0) {
        plan.usable = false;
        plan.note = "the photograph or the depth map is empty";
        return plan;
    }
    const int64_t mismatch = static_cast<int64_t>(photo.width) * depth.height -
                             static_cast<int64_t>(depth.width) * photo.height;
    const bool aspectOk = (mismatch < 0 ? -mismatch : mismatch) < photo.height;
    const double aspect = static_cast<double>(photo.width) / photo.height;
    const auto widthAt = [&](int height) {
        const double width = std::round(height * aspect);
        return width < INT32_MAX ? static_cast<int>(width) : INT32_MAX;
    };
    // The fewest rows of a map with the photograph's aspect ratio and 4 pixels on both sides.
    int minHeight = kMinSide;
    if (widthAt(minHeight) < kMinSide) {
        const double rows = std::ceil((kMinSide - 0.5) / aspect);
        minHeight = rows < INT32_MAX / 2 ? static_cast<int>(rows) : INT32_MAX / 2;
        for (int i = 0; i < 2 && widthAt(minHeight) < kMinSide; ++i) ++minHeight;
    }
    const auto withAspect = [&](int height) {
        const int h = std::max(minHeight, height);
        return cv::Size(widthAt(h), h);
    };
    cv::Size work(static_cast<int>(std::lround(photo.width * workScale)),
                  static_cast<int>(std::lround(photo.height * workScale)));
    if (work.width < kMinSide || work.height < kMinSide) work = withAspect(work.height);
    const std::string scale = " (work scale " + scaleText(workScale) + ")";

    if (aspectOk) {
        // The heights decide: the engine maps the focus point by them, and the aspect ratio is
        // the photograph's already.
        const bool larger = depth.height > work.height;
        plan.size = larger ? work : depth;
        plan.note = larger ? "area-averaged to " + sizeText(work) + scale : "used as it is" + scale;
        if (plan.size.width < kMinSide || plan.size.height < kMinSide) {
            plan.size = withAspect(plan.size.height);
            plan.interpolation = cv::INTER_NEAREST;
            plan.note = "enlarged to " + sizeText(plan.size) +
                        " (nearest neighbour, codes kept): the engine needs at least " +
                        sizeText(cv::Size(kMinSide, kMinSide));
        }
    } else {
        plan.interpolation = cv::INTER_NEAREST;
        plan.size = withAspect(std::min(depth.height, work.height));
        plan.note = "resized to " + sizeText(plan.size) +
                    " (nearest neighbour, codes kept): its aspect ratio differs from the "
                    "photograph's";
    }
    if (!fitsEngine(plan.size)) {
        cv::Size target = plan.size;
        while (!fitsEngine(target) && target.height > minHeight) {
            target = withAspect(static_cast<int>(int64_t(target.height) * 9 / 10));
        }
        if (!fitsEngine(target)) {
            plan.usable = false;
            plan.note = "the " + sizeText(photo) +
                        " photograph is too elongated for the engine: its smallest depth map "
                        "with the photograph's aspect ratio, " +
                        sizeText(target) + ", is more than the blur buffers hold";
            return plan;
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
