// Depth maps as photographers have them, checked and brought to the library's 8-bit disparity
// (bright = near): 16-bit maps, colour files, maps in the sensor's orientation, maps of few levels.
// Every guess is said on one line.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace zeb::tools {

// The photograph's Exif orientation applied to a picture stored unturned (OpenCV's and the
// library's reading of orientations 1 to 8).
cv::Mat applyOrientation(const cv::Mat& picture, int orientation);

// The orientations that swap width and height (5 to 8).
bool turnsQuarter(int orientation);

struct DepthCheck {
    cv::Mat disparity;  // CV_8UC1, bright = near
    std::string error;  // why the map is refused; empty when it is taken
};

// Makes `map` (as decoded: 8 or 16 bits, 1, 3 or 4 channels, stored unturned) the disparity for
// an upright photograph of `photo` whose Exif orientation is `orientation`:
// - a colour map (channels that differ anywhere) is refused unless `channel` picks one (0 blue,
//   1 green, 2 red); a map whose channels are equal is read as grey;
// - a 16-bit map is scaled from the range of values it uses to 0-255;
// - a map whose aspect ratio matches the photograph as stored but not as shown is turned with
//   the photograph's orientation;
// - a map of fewer than 8 distinct levels is taken with a warning.
// `what` names the map in the lines ("depth map 'd.png'").
DepthCheck checkDepthMap(const cv::Mat& map, const std::string& what, cv::Size photo,
                         int orientation, std::optional<int> channel);

// Reads the depth map file at `path` as it is stored (any bit depth and channels, the file's own
// orientation tag applied); empty with `error` set when it cannot be read.
cv::Mat readDepthFile(const std::string& path, std::string& error);

// The share of pixels a stereo match found below which the pair is refused: the matcher finds
// most of a rectified pair given in the right order, and little of a swapped one.
constexpr double kMinStereoShare = 0.5;

}  // namespace zeb::tools
