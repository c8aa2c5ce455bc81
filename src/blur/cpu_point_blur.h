// The CPU point-blur engine: the variable-radius aperture blur of blur_kl.cl computed on the
// host, rows spread over OpenCV's worker threads and the window taps in SIMD vectors (NEON on
// arm64, SSE on x86). It stands in for PointBlur on devices without a usable OpenCL driver.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "blur/blur_engine.h"

namespace zeb {

class CpuPointBlur final : public BlurEngine {
  public:
    CpuPointBlur() : BlurEngine("CPU engine") {}

    // Sizes the engine for images of width x height (the capacity rule). The working buffers are
    // made by the first scene, at working size, and kept.
    void init(int width, int height) { setCapacity(width, height); }

    std::string name() const override { return "cpu"; }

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

    // The bordered planes of `source` and the windows up to largestRadius + 1.
    bool loadScene(const cv::Mat& source, const std::vector<cv::Mat>& masks,
                   int largestRadius) override;
    // The radius map and sharp reach of `coc`, then the blur rows into `result`.
    bool blurScene(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result) override;

    void prepareWindows(const std::vector<cv::Mat>& masks, int maxBlurRadius);
    void blurRow(int y, int maxBlurRadius, cv::Mat& out) const;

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
};

}  // namespace zeb
