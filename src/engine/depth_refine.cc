// Depth refinement: the depth map is made to follow the photograph's colour edges (guided
// filter), then smoothed inside regions while its steps are kept (domain transform).
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include "engine/guided_filter.h"
#include "engine/zeb_refocus.h"

namespace zeb {
namespace {

// Guided filter: 5 x 5 window on a grid subsampled by 4; eps = (0.01 * 255)^2 for a guide in
// 0 to 255.
constexpr int kGuidedBox = 5;
constexpr double kGuidedEps = 6.5025;
constexpr int kGuidedScale = 4;
// Domain transform: spatial sigma in depth-map pixels, range sigma in depth units (10 % of 255).
constexpr double kDtSigmaSpatial = 100.0;
constexpr double kDtSigmaColor = 25.5;
constexpr int kDtIterations = 3;

}  // namespace

void ZEBRefocus::pre_process() {
    ColorGuidedFilter guided(kGuidedBox, kGuidedEps);
    cv::resize(m_srcMat, m_workSrc, m_depthMat.size(), 0, 0, cv::INTER_AREA);
    m_refinedDepth = guided.filter(m_workSrc, m_depthMat, kGuidedScale);
    // Guided by its own input: the photograph's edges enter through the guided filter only.
    cv::ximgproc::dtFilter(m_refinedDepth, m_refinedDepth, m_refinedDepth, kDtSigmaSpatial,
                           kDtSigmaColor, cv::ximgproc::DTF_NC, kDtIterations);
}

}  // namespace zeb
