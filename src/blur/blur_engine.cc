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

zeb_status BlurEngine::layeredFields(const cv::Mat& exposure, const cv::Mat& radius,
                                     const ApertureTaps& taps, double exposureGain,
                                     LayeredFields& fields) {
    if (const zeb_status status = checkReady(); status != ZEB_OK) return status;
    makeLayeredFields(exposure, radius, taps, exposureGain, fields);
    return ZEB_OK;
}

zeb_status BlurEngine::checkReady() const {
    if (ready()) return ZEB_OK;
    ZEB_LOGE(kTagLibs, "PointBlur::run: %s is not initialised", m_kind);
    return ZEB_ERROR_INVALID_STATE;
}

zeb_status BlurEngine::run(const cv::Mat& source, const cv::Mat& coc,
                           const std::vector<cv::Mat>& masks, int maxBlurRadius, cv::Mat& result) {
    if (!blurRadiusInRange(maxBlurRadius)) return ZEB_ERROR_INVALID_ARGUMENT;
    if (maxBlurRadius == 0) {
        result = source.clone();
        return ZEB_OK;
    }
    if (const zeb_status status = checkReady(); status != ZEB_OK) return status;
    if (!validBlurInputs(source, coc, masks, maxBlurRadius) ||
        !workSizeFits(source.size(), m_width, m_height)) {
        return ZEB_ERROR_INVALID_ARGUMENT;
    }
    // The engine holds this call's scene from here on, not the one of setScene.
    m_sceneReady = false;
    cv::Mat blurred;
    zeb_status status = loadScene(source, masks, maxBlurRadius);
    if (status == ZEB_OK) status = blurScene(coc, maxBlurRadius, blurred);
    if (status == ZEB_OK) result = blurred;
    return status;
}

zeb_status BlurEngine::setScene(const cv::Mat& source, const std::vector<cv::Mat>& masks) {
    m_sceneReady = false;
    if (const zeb_status status = checkReady(); status != ZEB_OK) return status;
    if (!validScene(source, masks) || !workSizeFits(source.size(), m_width, m_height)) {
        return ZEB_ERROR_INVALID_ARGUMENT;
    }
    const int largestRadius = std::clamp(static_cast<int>(masks.size()) - 2, 0, kMaxBlurRadius);
    if (const zeb_status status = loadScene(source, masks, largestRadius); status != ZEB_OK) {
        return status;
    }
    m_source = source;
    m_masks = masks;
    m_sceneReady = true;
    return ZEB_OK;
}

zeb_status BlurEngine::render(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result) {
    if (!blurRadiusInRange(maxBlurRadius)) return ZEB_ERROR_INVALID_ARGUMENT;
    if (!m_sceneReady) {
        ZEB_LOGE(kTagLibs, "PointBlur::run: no scene has been uploaded");
        return ZEB_ERROR_INVALID_STATE;
    }
    if (maxBlurRadius == 0) {
        m_source.copyTo(result);
        return ZEB_OK;
    }
    if (!validBlurInputs(m_source, coc, m_masks, maxBlurRadius)) return ZEB_ERROR_INVALID_ARGUMENT;
    return blurScene(coc, maxBlurRadius, result);
}

zeb_status BlurEngine::render(const cv::Mat& coc, int maxBlurRadius, cv::Mat& scratch,
                              const ResultReader& read) {
    if (!blurRadiusInRange(maxBlurRadius)) return ZEB_ERROR_INVALID_ARGUMENT;
    if (!m_sceneReady) {
        ZEB_LOGE(kTagLibs, "PointBlur::run: no scene has been uploaded");
        return ZEB_ERROR_INVALID_STATE;
    }
    if (maxBlurRadius == 0) {
        read(m_source);
        return ZEB_OK;
    }
    if (!validBlurInputs(m_source, coc, m_masks, maxBlurRadius)) return ZEB_ERROR_INVALID_ARGUMENT;
    return blurSceneRead(coc, maxBlurRadius, scratch, read);
}

zeb_status BlurEngine::blurSceneRead(const cv::Mat& coc, int maxBlurRadius, cv::Mat& scratch,
                                     const ResultReader& read) {
    const zeb_status status = blurScene(coc, maxBlurRadius, scratch);
    if (status == ZEB_OK) read(scratch);
    return status;
}

}  // namespace zeb
