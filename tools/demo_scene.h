// The built-in scene of zeb-refocus: a photograph and its disparity map made in code, the same on
// every run.
#pragma once

#include <opencv2/core.hpp>

namespace zeb::tools {

// Points of the scene in fractions of the picture's width and height.
struct ScenePoint {
    double u;
    double v;
    cv::Point at(cv::Size size) const {
        return cv::Point(static_cast<int>(u * size.width), static_cast<int>(v * size.height));
    }
};

// A chart on an easel in focus at mid depth, a ball and leaves close to the lens, string lights
// and city lights on a dark wall far behind, and a floor whose depth grows toward the viewer.
struct DemoScene {
    cv::Mat photo;  // CV_8UC3, BGR
    cv::Mat depth;  // CV_8UC1, disparity: 255 nearest, 0 farthest
};

// Draws the photograph at `photoSize` and the disparity map at `depthSize`. Both show the same
// geometry, so any pair of sizes with the same aspect ratio lines up.
DemoScene makeDemoScene(cv::Size photoSize, cv::Size depthSize);

// Focus points that the demo renders.
constexpr ScenePoint kFocusSubject{0.43, 0.44};     // centre of the star on the chart
constexpr ScenePoint kFocusBackground{0.90, 0.12};  // the wall between the lights
constexpr ScenePoint kFocusForeground{0.14, 0.86};  // the ball near the lens

}  // namespace zeb::tools
