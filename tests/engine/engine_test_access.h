// Test access to the engine's members and pipeline stages, and to the guided filter's fields.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "engine/guided_filter.h"
#include "engine/zeb_refocus.h"

namespace zeb {

class ZEBRefocusTestAccess {
  public:
    explicit ZEBRefocusTestAccess(ZEBRefocus& engine) : e(engine) {}

    cv::Mat& srcMat() { return e.m_srcMat; }
    cv::Mat& srcBGR() { return e.m_srcBGR; }
    cv::Mat& srcBGRA() { return e.m_srcBGRA; }
    cv::Mat& depthMat() { return e.m_depthMat; }
    cv::Mat& diaphragm() { return e.m_diaphragm; }
    cv::Mat& refinedDepth() { return e.m_refinedDepth; }
    cv::Mat& workSrc() { return e.m_workSrc; }
    cv::Mat& workDepth() { return e.m_workDepth; }
    cv::Mat& expImage() { return e.m_expImage; }
    std::vector<cv::Mat>& apertureMasks() { return e.m_apertureMasks; }
    int maxRadius() const { return e.m_maxRadius; }
    int blurRadius() const { return e.m_blurRadius; }
    int workWidth() const { return e.m_workWidth; }
    int workHeight() const { return e.m_workHeight; }
    double exposureGain() const { return e.m_exposureGain; }
    cv::Mat& result() { return e.m_result; }
    cv::Mat& cocMap() { return e.m_cocMap; }
    cv::Mat& blurLinear() { return e.m_blurLinear; }
    cv::Mat& apertureImage() { return e.m_apertureImage; }
    float focusDepth() const { return e.m_focusDepth; }

    void prepareScene(cv::Mat& src, cv::Mat& depth, cv::Mat& diaphragm, cv::Size workSize,
                      int blurRadius, double minFNumber) {
        e.prepareScene(src, depth, diaphragm, workSize, blurRadius, minFNumber);
    }
    void preProcess() { e.pre_process(); }
    void computeCocMap(int x, int y) {
        e.m_focusX = x;
        e.m_focusY = y;
        e.computeCocMap();
    }
    void creatMaskLUT(cv::Mat& diaphragm, int blurRadius, double minFNumber) {
        e.creat_maskLUT(diaphragm, blurRadius, minFNumber);
    }
    void resizeImages() { e.resize_images(); }
    void expImages() { e.exp_images(); }
    bool takeSource(const cv::Mat& src) { return e.takeSource(src); }

  private:
    ZEBRefocus& e;
};

class ColorGuidedFilterTestAccess {
  public:
    explicit ColorGuidedFilterTestAccess(ColorGuidedFilter& filter) : f(filter) {}
    int depth() const { return f.m_depth; }
    const cv::Mat& guide0() const { return f.m_guide0; }
    const cv::Mat& inv00() const { return f.m_inv00; }
    const cv::Mat& meanA0() const { return f.m_meanA0; }
    const cv::Mat& meanB() const { return f.m_meanB; }

  private:
    ColorGuidedFilter& f;
};

}  // namespace zeb
