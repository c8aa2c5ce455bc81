#include "depth_input.h"

#include <cmath>
#include <cstdint>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "console.h"
#include "zeb/image_file.h"

namespace zeb::tools {

namespace {

// Below this many distinct disparities the blur changes in visible steps.
constexpr int kFewLevels = 8;

bool aspectMatches(cv::Size a, cv::Size b) {
    // Within one pixel of the larger map's width, as the working resolution is planned.
    const int64_t mismatch = static_cast<int64_t>(a.width) * b.height -
                             static_cast<int64_t>(b.width) * a.height;
    return std::llabs(mismatch) < std::max(a.height, b.height);
}

int distinctLevels(const cv::Mat& grey8) {
    std::vector<bool> seen(256, false);
    int count = 0;
    for (int y = 0; y < grey8.rows; ++y) {
        const uint8_t* row = grey8.ptr<uint8_t>(y);
        for (int x = 0; x < grey8.cols; ++x) {
            if (!seen[row[x]]) {
                seen[row[x]] = true;
                ++count;
            }
        }
    }
    return count;
}

const char* channelName(int channel) {
    static const char* const kNames[] = {"blue", "green", "red"};
    return kNames[channel];
}

}  // namespace

cv::Mat applyOrientation(const cv::Mat& picture, int orientation) {
    cv::Mat out;
    switch (orientation) {
        case 2:
            cv::flip(picture, out, 1);
            return out;
        case 3:
            cv::flip(picture, out, -1);
            return out;
        case 4:
            cv::flip(picture, out, 0);
            return out;
        case 5:
            cv::transpose(picture, out);
            return out;
        case 6:
            cv::rotate(picture, out, cv::ROTATE_90_CLOCKWISE);
            return out;
        case 7:
            cv::transpose(picture, out);
            cv::flip(out, out, -1);
            return out;
        case 8:
            cv::rotate(picture, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            return out;
        default:
            return picture;
    }
}

bool turnsQuarter(int orientation) { return orientation >= 5 && orientation <= 8; }

DepthCheck checkDepthMap(const cv::Mat& map, const std::string& what, cv::Size photo,
                         int orientation, std::optional<int> channel) {
    DepthCheck result;
    cv::Mat grey = map;
    if (map.channels() >= 3) {
        std::vector<cv::Mat> planes;
        cv::split(map, planes);
        const bool colour = cv::countNonZero(planes[0] != planes[1]) > 0 ||
                            cv::countNonZero(planes[1] != planes[2]) > 0;
        if (colour && !channel) {
            result.error = what +
                           " is in colour (its channels differ): a depth map has one value per "
                           "pixel. Is it the photograph, or a colour-coded view of the depth? "
                           "--depth-channel red|green|blue takes one channel";
            return result;
        }
        grey = planes[channel.value_or(0)];
        if (colour) note(what + ": its " + channelName(*channel) + " channel is used");
    } else if (channel) {
        warn(what + " is grey: --depth-channel is ignored");
    }

    if (grey.depth() == CV_16U) {
        double lo = 0;
        double hi = 0;
        cv::minMaxLoc(grey, &lo, &hi);
        const double span = std::max(1.0, hi - lo);
        grey.convertTo(grey, CV_8U, 255.0 / span, -lo * 255.0 / span);
        note(what + ": 16-bit, its values " + std::to_string(static_cast<int>(lo)) + " to " +
             std::to_string(static_cast<int>(hi)) + " scaled to 0-255 (bright = near)");
    } else if (grey.depth() != CV_8U) {
        result.error = what + " has samples of neither 8 nor 16 bits";
        return result;
    }

    const cv::Size stored = turnsQuarter(orientation) ? cv::Size(photo.height, photo.width) : photo;
    if (turnsQuarter(orientation) && !aspectMatches(grey.size(), photo) &&
        aspectMatches(grey.size(), stored)) {
        grey = applyOrientation(grey, orientation);
        note(what + ": turned with the photograph's Exif orientation " +
             std::to_string(orientation) + ": at " + sizeText(map.size()) +
             " it has the aspect of the photograph as stored, not as shown");
    }

    const int levels = distinctLevels(grey);
    if (levels < kFewLevels) {
        warn(what + " has only " + std::to_string(levels) +
             (levels == 1 ? " level" : " distinct levels") +
             ": the blur changes in as many steps");
    }
    result.disparity = grey.isContinuous() ? grey : grey.clone();
    return result;
}

cv::Mat readDepthFile(const std::string& path, std::string& error) {
    // The library's header check first: the formats it reads, regular files only, and no
    // picture larger than it takes.
    int width = 0;
    int height = 0;
    if (zeb_read_info(path.c_str(), &width, &height) != 0) {
        error = "cannot read the depth map '" + path + "'";
        return cv::Mat();
    }
    cv::Mat map;
    try {
        map = cv::imread(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
    } catch (const cv::Exception& e) {
        error = "cannot read the depth map '" + path + "': " + e.what();
        return cv::Mat();
    }
    if (map.empty()) error = "cannot read the depth map '" + path + "'";
    return map;
}

}  // namespace zeb::tools
