// The last step of a render, at source resolution: the sharp photograph blended back over the
// enlarged blur around the focus plane.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace zeb {

// The sharp mask (CV_8UC1, made or reused at the CoC map's size) of a CoC map (CV_32FC1,
// continuous): trunc((0.3 - c) / 0.3 * 255) where the CoC c is below 0.3, else 0, eroded by a
// 3 x 3 square (constant border) and smoothed by the 3 x 3 Gaussian of sigma 0.5: the bytes of
// those whole-image calls, made in one pass of bands on OpenCV's worker threads.
void makeSharpMask(const cv::Mat& coc, cv::Mat& mask);

// For every pixel with mask value M (CV_8UC1, 255 = sharp): b = M / 255; where b > 0.001 the
// weight w = sqrt(b) gives blurred = trunc(source * w + blurred * (1 - w)) per channel, in single
// precision. `source` and `blurred` are CV_8UC3 of the mask's size; `blurred` is written in place.
// Runs in row stripes on OpenCV's worker threads.
void blendSharpSource(const cv::Mat& source, const cv::Mat& mask, cv::Mat& blurred);

// The same blend of the rows firstRow ... endRow - 1 only, on the calling thread.
void blendSharpRows(const cv::Mat& source, const cv::Mat& mask, cv::Mat& blurred, int firstRow,
                    int endRow);

// The same blend of one row of `cols` pixels, with `rowWeights` room for 3 cols floats.
void blendSharpRow(const uchar* source, const uchar* mask, uchar* blurred, int cols,
                   float* rowWeights);

// What a banded full-resolution pass blends with, one per worker: an output row of the enlarged
// mask, blendSharpRow's weights, and a band of the picture for a caller without a picture of its
// own.
struct BlendScratch {
    std::vector<uchar> maskRow;
    std::vector<float> weights;
    cv::Mat band;

    // Sizes the rows for pictures `cols` wide, and the band (when bandRows is not 0), so that the
    // bands allocate nothing.
    void prepare(int cols, int bandRows);
};

}  // namespace zeb
