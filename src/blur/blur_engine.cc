#include "blur/blur_engine.h"

#include <algorithm>

#include "blur/blur_inputs.h"
#include "utils/log.h"
#include "zeb/limits.h"

namespace zeb {

void BlurEngine::setCapacity(int width, int height) {
    m_width = width;
    m_height = height;
    if (width <= 0) {
        m_source.release();
        m_masks.clear();
        m_sceneReady = false;
    }
}

bool BlurEngine::fits(int workWidth, int workHeight) const {
    return depthFitsBuffers(workWidth, workHeight, m_width, m_height);
}

bool BlurEngine::readyOrLog() const {
    if (ready()) return true;
    ZEB_LOGE(kTagLibs, "PointBlur::run: %s is not initialised", m_kind);
    return false;
}

bool BlurEngine::run(const cv::Mat& source, const cv::Mat& coc, const std::vector<cv::Mat>& masks,
                     int maxBlurRadius, cv::Mat& result) {
    if (!blurRadiusInRange(maxBlurRadius)) return false;
    if (maxBlurRadius == 0) {
        result = source.clone();
        return true;
    }
    if (!readyOrLog() || !validBlurInputs(source, coc, masks, maxBlurRadius) ||
        !workSizeFits(source.size(), m_width, m_height)) {
        return false;
    }
    // The engine holds this call's scene from here on, not the one of setScene.
    m_sceneReady = false;
    cv::Mat blurred;
    if (!loadScene(source, masks, maxBlurRadius) || !blurScene(coc, maxBlurRadius, blurred)) {
        return false;
    }
    result = blurred;
    return true;
}

bool BlurEngine::setScene(const cv::Mat& source, const std::vector<cv::Mat>& masks) {
    m_sceneReady = false;
    if (!readyOrLog() || !validScene(source, masks) ||
        !workSizeFits(source.size(), m_width, m_height)) {
        return false;
    }
    if (!loadScene(source, masks,
                   std::clamp(static_cast<int>(masks.size()) - 2, 0, kMaxBlurRadius))) {
        return false;
    }
    m_source = source;
    m_masks = masks;
    m_sceneReady = true;
    return true;
}

bool BlurEngine::render(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result) {
    if (!blurRadiusInRange(maxBlurRadius)) return false;
    if (!m_sceneReady) {
        ZEB_LOGE(kTagLibs, "PointBlur::run: no scene has been uploaded");
        return false;
    }
    if (maxBlurRadius == 0) {
        m_source.copyTo(result);
        return true;
    }
    return validBlurInputs(m_source, coc, m_masks, maxBlurRadius) &&
           blurScene(coc, maxBlurRadius, result);
}

}  // namespace zeb
