// The working-size passes after the point blur, spread over OpenCV's worker threads.
#pragma once

#include <opencv2/core.hpp>

namespace zeb {

// Brings the point blur's result `blurred` (CV_32FC3, continuous) back from the exposure domain
// in place (log, then times 255 / exposureGain; untouched for gain 0), smooths it with the 3 x 3
// Gaussian of sigma 0.7 and converts that to 8 bits into `result` (made or reused at its size);
// each band is smoothed into scratch of its own size. The bytes are those of the same OpenCV calls
// on the whole image: bands of rows start at multiples of 64 samples, so that each call splits its
// vector loop and its scalar tail where it does on the whole image, and the Gaussian reads the rows
// beyond a band from the image itself.
void finishBlur(cv::Mat& blurred, double exposureGain, cv::Mat& result);

}  // namespace zeb
