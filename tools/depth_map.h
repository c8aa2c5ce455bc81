// How zeb-refocus brings a depth map to the working resolution the engine renders at.
#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace zeb::tools {

// What to do with a depth map of `depth` for a photograph of `photo`.
struct DepthPlan {
    cv::Size size;      // the map the engine gets
    int interpolation;  // cv::INTER_AREA or cv::INTER_NEAREST; unused when size is the map's own
    std::string note;   // one line for the user: what was done and why, or why nothing can be
    bool usable;        // false when no map the engine holds keeps the photograph's aspect ratio
};

// The engine renders at the depth map's size, maps the focus point with the ratio of the
// heights and sizes its blur radii (7 pixels at f/1) for a map of about a quarter of the
// photograph's width and height. So:
// - a map with the photograph's aspect ratio (to within one column) that is larger than
//   `workScale` of the photograph is area-averaged down to that size, and one of that size or
//   smaller is used as it is;
// - a map of another aspect ratio is resized by nearest neighbour, codes kept, to the
//   photograph's aspect ratio at the smaller of its own height and the working height;
// - a map below the engine's 4 x 4 is enlarged by nearest neighbour to the fewest rows that give
//   the photograph's aspect ratio 4 pixels on both sides;
// - either way the result fits the blur buffers of the default init (kDefaultInitWidth x
//   kDefaultInitHeight), shrunk to fit if need be. A photograph so elongated that even its
//   smallest map does not fit gets a plan that is not `usable`, with the reason as its note.
DepthPlan planDepth(cv::Size photo, cv::Size depth, double workScale);

// The map resized as `plan` says (the map itself when the size is kept).
cv::Mat applyDepthPlan(const cv::Mat& depth, const DepthPlan& plan);

}  // namespace zeb::tools
