// The depth phones store inside their portrait photographs, read by each container's published
// description and converted to the library's 8-bit disparity (bright = near):
// - Dynamic Depth (Android): a JPEG whose XMP lists, under Container:Directory, the items
//   appended after the primary image; the camera's DepthMap gives the depth item, its Format
//   (RangeInverse or RangeLinear) and its Near and Far distances;
// - Google's older depth map XMP: GDepth:Format, Near, Far and Mime, and the map itself in
//   GDepth:Data (base64), usually in the extended XMP segments of the JPEG;
// - HEIF and HEIC photographs with a depth or disparity auxiliary image (libheif), converted by
//   its depth representation.
#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace zeb::tools {

struct PortraitDepth {
    cv::Mat disparity;      // CV_8UC1, bright = near, in the orientation the map is stored in
    std::string container;  // "Dynamic Depth", "GDepth XMP", "HEIF depth image"
    std::string rule;       // how its values became disparities, for the user
};

enum class PortraitDepthResult {
    found,
    none,    // the photograph carries no depth
    broken,  // it says it does, but the depth cannot be read; `error` says why
};

// Looks for depth in the photograph at `path` (JPEG or HEIF).
PortraitDepthResult readPortraitDepth(const std::string& path, PortraitDepth& depth,
                                      std::string& error);

// The conversions of the containers, exposed for the tests: a stored depth value v of `maxValue`
// (255 or 65535), normalised as v / maxValue, to disparity 0-255 between the far (0) and the near
// (255) distance. RangeLinear stores the depth between near and far linearly, RangeInverse its
// inverse; either way 0 is the near distance.
cv::Mat disparityFromRangeLinear(const cv::Mat& stored, double maxValue, double near, double far);
cv::Mat disparityFromRangeInverse(const cv::Mat& stored, double maxValue);

}  // namespace zeb::tools
