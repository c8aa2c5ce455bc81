#include "engine/sharp_blend.h"

#include <array>
#include <cmath>
#include <vector>

namespace zeb {
namespace {

// The mask has only 256 values, so the square root is taken once per value. A value whose b is
// at most 0.001 keeps the blurred pixel; weight 0 does exactly that in the blend below
// (source * 0 + blurred * 1 is the blurred value itself in float), which keeps the inner loop free
// of branches.
std::array<float, 256> makeWeights() {
    std::array<float, 256> weights{};
    for (int m = 0; m < 256; ++m) {
        const float b = static_cast<float>(m / 255.0);
        weights[m] = b > 0.001f ? static_cast<float>(std::pow(static_cast<double>(b), 0.5)) : 0.0f;
    }
    return weights;
}

void blendRow(const uchar* src, const uchar* mask, uchar* dst, int cols, float* rowWeights,
              const std::array<float, 256>& weights) {
    for (int x = 0; x < cols; ++x) {
        const float w = weights[mask[x]];
        rowWeights[3 * x] = w;
        rowWeights[3 * x + 1] = w;
        rowWeights[3 * x + 2] = w;
    }
    // One element per channel sample; this loop vectorises (u8 -> f32, two products, a sum and
    // a truncating conversion back).
    const int n = 3 * cols;
    for (int i = 0; i < n; ++i) {
        const float w = rowWeights[i];
        const float value =
            static_cast<float>(src[i]) * w + static_cast<float>(dst[i]) * (1.0f - w);
        dst[i] = static_cast<uchar>(static_cast<int>(value));
    }
}

}  // namespace

void checkInputs(const cv::Mat& source, const cv::Mat& mask, const cv::Mat& blurred) {
    CV_Assert(source.type() == CV_8UC3 && blurred.type() == CV_8UC3 && mask.type() == CV_8UC1);
    CV_Assert(source.size() == mask.size() && blurred.size() == mask.size());
}

void blendSharpRows(const cv::Mat& source, const cv::Mat& mask, cv::Mat& blurred, int firstRow,
                    int endRow) {
    checkInputs(source, mask, blurred);
    static const std::array<float, 256> weights = makeWeights();
    const int cols = mask.cols;
    std::vector<float> rowWeights(static_cast<size_t>(cols) * 3);
    for (int y = firstRow; y < endRow; ++y) {
        blendRow(source.ptr<uchar>(y), mask.ptr<uchar>(y), blurred.ptr<uchar>(y), cols,
                 rowWeights.data(), weights);
    }
}

void blendSharpSource(const cv::Mat& source, const cv::Mat& mask, cv::Mat& blurred) {
    checkInputs(source, mask, blurred);
    cv::parallel_for_(cv::Range(0, mask.rows), [&](const cv::Range& rows) {
        blendSharpRows(source, mask, blurred, rows.start, rows.end);
    });
}

}  // namespace zeb
