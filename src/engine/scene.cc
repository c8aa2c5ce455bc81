// Scene preparation: everything a new photograph gives the renders that follow.
#include <cmath>
#include <opencv2/core.hpp>

#include "engine/zeb_refocus.h"
#include "utils/log.h"

namespace zeb {

void ZEBRefocus::prepareScene(cv::Mat& src, cv::Mat& depth, cv::Mat& diaphragm, cv::Size workSize,
                              int blurRadius, double minFNumber, const RowSource* fill) {
    m_srcMat = src;
    m_depthMat = depth;
    m_blurRadius = blurRadius;
    m_workWidth = workSize.width;
    m_workHeight = workSize.height;
    // Order matters: the exposure image needs the working colour image, the working depth the
    // refined depth. The scene (exposure image and masks) goes to the blur engine on a thread of
    // its own while the depth is refined, which neither reads nor writes.
    downscaleSource(fill);
    updateMasks(diaphragm, blurRadius, minFNumber);
    expandExposure();
    m_sideThread.runBeside([this] { uploadNewScene(); }, [this] { refineDepth(); });
    resize_images();
    floatWorkDepth();
}

void ZEBRefocus::uploadNewScene() {
    // A new photograph's scene goes to the blur engine with it, so that its first render costs
    // what the later ones do. After a failure the next render tries again and reports it.
    if (m_blur != nullptr) uploadScene();
}

void ZEBRefocus::resize_images() {
    // The working size is the depth map's: m_workSrc is already at that size (pre_process), and
    // the working depth is the refined map itself, made float by exp_images.
    m_workDepth = m_refinedDepth;
}

void ZEBRefocus::exp_images() {
    expandExposure();
    floatWorkDepth();
}

void ZEBRefocus::floatWorkDepth() {
    // m_workDepth shares the 8-bit refined depth; the conversion gives it a buffer of its own.
    m_workDepth.convertTo(m_workDepth, CV_32F, 1.0, 0.0);
}

void ZEBRefocus::expandExposure() {
    ZEB_LOGD(kTagLibs, "exp_images---creat lut");
    cv::Mat table = cv::Mat::ones(1, 256, CV_32F);
    float* entry = table.ptr<float>();
    for (int i = 0; i < 256; ++i) {
        // Gain 0 keeps the values themselves: the blur is then a plain linear average.
        entry[i] = m_exposureGain > 0 ? static_cast<float>(std::exp(i * m_exposureGain / 255.0))
                                      : static_cast<float>(i);
    }
    ZEB_LOGD(kTagLibs, "exp_images---creat lut DONE");
    cv::LUT(m_workSrc, table, m_expImage);
    m_sceneUploaded = false;
}

void ZEBRefocus::updateSource(cv::Mat& src) {
    m_srcMat = src;
    resize_images();
    exp_images();
    uploadNewScene();
}

}  // namespace zeb
