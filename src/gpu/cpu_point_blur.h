// The CPU point-blur engine: the variable-radius aperture blur of blur_kl.cl computed on the
// host, rows spread over OpenCV's worker threads and the window taps in SIMD vectors (NEON on
// arm64, SSE on x86). It stands in for PointBlur on devices without a usable OpenCL driver, with
// the same run contract, refusals and capacity rule.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "gpu/blur_inputs.h"

namespace zeb {

class CpuPointBlur {
  public:
    // Sizes the engine for images of width x height: the capacity rule of PointBlur bounds the
    // working size. The working buffers are made by the first run, at working size, and kept.
    void init(int width, int height);

    // As PointBlur::fits.
    bool fits(int workWidth, int workHeight) const;

    // As PointBlur::run: blurs `source` (CV_32FC3) by the CoC map `coc` (CV_32FC1, [0, 1]) with
    // the aperture masks and the largest radius `maxBlurRadius` (0 to 7). On success `result` is
    // a new CV_32FC3 image of the source's size; on failure it is left as it was.
    bool run(const cv::Mat& source, const cv::Mat& coc, const std::vector<cv::Mat>& masks,
             int maxBlurRadius, cv::Mat& result);

    // As PointBlur::setScene and PointBlur::render: the framed planes of the source and the
    // window weights made once per scene, each render only the CoC-derived maps and the blur.
    bool setScene(const cv::Mat& source, const std::vector<cv::Mat>& masks);
    bool render(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result);

  private:
    // Weights of the window of radius r (side D = 2r + 1), one row of `stride` floats per window
    // row, zero beyond D: the upper mask, the lower mask (radius r - 1) placed on the inner
    // window, and their product, the lower weights away from sharp regions.
    struct Window {
        int stride = 0;
        std::vector<float> upper;
        std::vector<float> lower;
        std::vector<float> lowerTimesUpper;
        float lowerTimesUpperSum = 0.0f;
    };

    void prepareWindows(const std::vector<cv::Mat>& masks, int maxBlurRadius);
    // The bordered planes of `source` and the windows up to maxBlurRadius + 1.
    void frameScene(const cv::Mat& source, const std::vector<cv::Mat>& masks, int maxBlurRadius);
    // The radius map and sharp reach of `coc`, then the blur rows into `result`.
    bool blur(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result);
    void blurRow(int y, int maxBlurRadius, cv::Mat& out) const;

    int m_width = 0;
    int m_height = 0;
    bool m_ready = false;
    // Bordered planes of the working image (B, G, R), of the CoC map and of the radius map, and
    // the sharp-region reach: how many of the squares of radius 0 ... 8 around a pixel hold a
    // pixel of radius <= 1.
    cv::Mat m_planes[3];
    cv::Mat m_coc;
    cv::Mat m_radius;
    cv::Mat m_sharp;
    cv::Mat m_reach;
    cv::Mat m_maskTable;
    std::vector<Window> m_windows;
    // The scene that setScene framed.
    BlurScene m_scene;
};

}  // namespace zeb
