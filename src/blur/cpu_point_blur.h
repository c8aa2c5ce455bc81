// The CPU point-blur engine: the variable-radius aperture blur of blur_kl.cl computed on the
// host, rows spread over OpenCV's worker threads. Neighbouring pixels of one radius run as strips,
// one pixel per vector lane (cpu_blur_strips.h: 16, 8 or 4 lanes, chosen at run time, up to two
// vectors side by side); a pixel whose neighbours differ in radius takes its window taps in 4-lane
// vectors on its own. It stands in for PointBlur on devices without a usable OpenCL driver.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "blur/blur_engine.h"

namespace zeb {

class CpuPointBlur final : public BlurEngine {
  public:
    CpuPointBlur() : BlurEngine("CPU engine") {}

    bool blursOnDevice() const override { return false; }

    // Sizes the engine for images of width x height (the capacity rule) and allocates its
    // working buffers for the largest framed image that rule admits, as the OpenCL engine
    // allocates its device buffers: a capacity the system cannot give fails here, with
    // std::bad_alloc, and not at the first photograph. The first scene replaces them by buffers
    // of its own framed size; a later scene only grows them.
    void init(int width, int height);

    std::string name() const override { return "cpu"; }

    // Framed pixels each working buffer holds.
    size_t bufferPixels() const { return m_elements; }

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
    zeb_status loadScene(const cv::Mat& source, const std::vector<cv::Mat>& masks,
                         int largestRadius) override;
    // The radius map and sharp reach of `coc`, then the blur rows into `result`.
    zeb_status blurScene(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result) override;

    void prepareWindows(const std::vector<cv::Mat>& masks, int maxBlurRadius);
    void blurRow(int y, int maxBlurRadius, cv::Mat& out) const;
    // Pixel x of row y on its own, into dst (three floats).
    void blurPixel(int x, int y, int maxBlurRadius, float* dst) const;

    // The working buffers, made at init in one block: a region of m_elements floats for each
    // float buffer, then one of m_elements bytes for each 8-bit one.
    enum Buffer { kBlue, kGreen, kRed, kCoc, kRadius, kSharp, kReach };
    static constexpr int kFloatBuffers = 4;
    static constexpr int kByteBuffers = 3;
    // A framed image of `size` at the start of its region: CV_32FC1 or CV_8UC1 as the buffer is.
    cv::Mat buffer(Buffer which, cv::Size size);
    // Buffers of `elements` pixels each in place of the present ones, which go first.
    void allocate(uint64_t elements);
    // Buffers that hold a framed image of `framed`: the capacity's go at the first scene, later
    // scenes only grow them. False, with an error line and no buffers, when they cannot be had.
    bool fitBuffers(cv::Size framed);
    std::unique_ptr<uchar[]> m_store;
    size_t m_elements = 0;
    bool m_sizedForScene = false;

    // Bordered planes of the working image (B, G, R), of the CoC map and of the radius map, and
    // the sharp-region reach: how many of the squares of radius 0 ... 8 around a pixel hold a
    // pixel of radius <= 1. Headers on the regions of m_store.
    cv::Mat m_planes[3];
    cv::Mat m_coc;
    cv::Mat m_radius;
    cv::Mat m_sharp;
    cv::Mat m_reach;
    cv::Mat m_maskTable;
    std::vector<Window> m_windows;
};

}  // namespace zeb
