// Where the CPU point blur must weigh neighbours by their CoC: the reach of the sharp region
// (pixels of radius 0 or 1) in squares around each pixel.
#pragma once

#include <opencv2/core.hpp>

namespace zeb {

// For each pixel of `radius` (CV_8UC1, continuous): how many of the squares of radius
// d = 0 ... levels - 1 centred on it hold a pixel of radius <= 1, that is levels - D for the
// nearest such pixel at Chebyshev distance D < levels, and 0 where none is that near. Pixels
// outside the map count as not sharp. `rowReach` gets the same count along each row alone.
// Both are made of `radius`'s size (CV_8UC1); `levels` lies in 1 ... 254. In bands on the
// workers: a row pass, then a column pass over its result.
void sharpReach(const cv::Mat& radius, int levels, cv::Mat& rowReach, cv::Mat& reach);

}  // namespace zeb
