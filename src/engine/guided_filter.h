// Colour-guided image filter (He, Sun and Tang) with the optional subsampling of the fast guided
// filter (He and Sun): inside every k x k window the output is an affine function of the guide's
// three channel values, fitted to the input by regularised least squares.
#pragma once

#include <opencv2/core.hpp>

namespace zeb {

class ColorGuidedFilter {
  public:
    // boxSize: side k of the square window, in pixels of the working grid (not a radius).
    // eps: added to the diagonal of the guide covariance, in squared units of the guide's values
    // (an 8-bit guide keeps its range 0 to 255).
    ColorGuidedFilter(int boxSize, double eps);

    // One whole run. `guide` has three interleaved channels of any depth, `src` one channel.
    // With scale <= 1 the filter runs at full resolution and src must have the guide's size; with
    // scale >= 2 statistics and coefficients are computed on a grid of (cols / scale) x
    // (rows / scale) pixels, src (any size) is resized to that grid, and only the averaged
    // coefficients come back to full resolution. Returns a single-channel matrix of the guide's
    // size and of src's depth (8-bit results are rounded to nearest and saturated).
    cv::Mat filter(const cv::Mat& guide, const cv::Mat& src, int scale);

    // On the working grid: box means of the guide planes, the inverse of the regularised 3 x 3
    // covariance, and the box-averaged coefficient planes a0, a1, a2 and offset b for `src`.
    void computeCoefficients(const cv::Mat& src);

  private:
    friend class ColorGuidedFilterTestAccess;

    int m_depth = -1;  // working depth of the guide planes (CV_32F or CV_64F)
    int m_boxSize;
    double m_eps;
    cv::Mat m_guide0;
    cv::Mat m_guide1;
    cv::Mat m_guide2;
    cv::Mat m_meanGuide0;
    cv::Mat m_meanGuide1;
    cv::Mat m_meanGuide2;
    cv::Mat m_inv00;
    cv::Mat m_inv01;
    cv::Mat m_inv02;
    cv::Mat m_inv11;
    cv::Mat m_inv12;
    cv::Mat m_inv22;
    // The averaged coefficients: at the guide's size, or on the grid in a run that enlarges
    // them band by band (8-bit guide, power-of-two scale dividing both sides).
    cv::Mat m_meanA0;
    cv::Mat m_meanA1;
    cv::Mat m_meanA2;
    cv::Mat m_meanB;
};

}  // namespace zeb
