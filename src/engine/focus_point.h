// The focus point of a render, from the source image's pixels to the depth map's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <opencv2/core.hpp>

namespace zeb {

// The depth-map pixel under (x, y) of a source of `source` size, for a depth map of `work` size.
// When the two share an aspect ratio both axes scale by the ratio of the heights; otherwise each
// axis by its own ratio. Truncated, then clamped into the map, so that any point of the source
// lands on a pixel of the map.
inline cv::Point focusInDepthMap(int x, int y, cv::Size source, cv::Size work) {
    const bool sameAspect =
        int64_t(work.width) * source.height == int64_t(work.height) * source.width;
    const double scaleY = static_cast<double>(work.height) / static_cast<double>(source.height);
    const double scaleX =
        sameAspect ? scaleY : static_cast<double>(work.width) / static_cast<double>(source.width);
    const int fx = static_cast<int>(scaleX * x);
    const int fy = static_cast<int>(scaleY * y);
    return cv::Point(std::clamp(fx, 0, work.width - 1), std::clamp(fy, 0, work.height - 1));
}

}  // namespace zeb
