#include "engine/layered_compose.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/sharp_blend.h"

namespace zeb {
namespace {

// Working mask values at or above this count as the sharp side of an edge.
constexpr int kSharpSide = 128;
// Sides whose colours differ by less than this (squared distance of 8-bit BGR) are not told apart
// by colour: the enlarged mask stays as it is.
constexpr float kMinContrast = 3.0f * 12.0f * 12.0f;
// Half the side of the working neighbourhood whose colours model the two sides of an edge.
constexpr int kModelReach = 2;
// Bits of the working pixels' flags.
constexpr uchar kMaskEdge = 1;
constexpr uchar kNearCover = 2;

}  // namespace

LayeredComposer::LayeredComposer(const cv::Mat& source, const cv::Mat& workSource,
                                 const cv::Mat& workMask, const cv::Mat& mask, const cv::Mat& near)
    : m_source(source),
      m_workSource(workSource),
      m_workMask(workMask),
      m_mask(mask),
      m_near(near),
      m_columns(taps(source.cols, workMask.cols)),
      m_rows(taps(source.rows, workMask.rows)) {
    CV_Assert(source.type() == CV_8UC3 && workSource.type() == CV_8UC3 &&
              workMask.type() == CV_8UC1 && mask.type() == CV_8UC1 && near.type() == CV_16UC4);
    CV_Assert(mask.size() == source.size() && workSource.size() == workMask.size() &&
              near.size() == workMask.size());
    const int rows = workMask.rows, cols = workMask.cols;
    m_flags.create(workMask.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& band) {
        for (int i = band.start; i < band.end; ++i) {
            const int i1 = std::min(i + 1, rows - 1);
            const uchar* m0 = workMask.ptr<uchar>(i);
            const uchar* m1 = workMask.ptr<uchar>(i1);
            const cv::Vec4w* n0 = near.ptr<cv::Vec4w>(i);
            const cv::Vec4w* n1 = near.ptr<cv::Vec4w>(i1);
            uchar* flags = m_flags.ptr<uchar>(i);
            for (int j = 0; j < cols; ++j) {
                const int j1 = std::min(j + 1, cols - 1);
                const int sharp = (m0[j] >= kSharpSide) + (m0[j1] >= kSharpSide) +
                                  (m1[j] >= kSharpSide) + (m1[j1] >= kSharpSide);
                const bool cover = (n0[j][3] | n0[j1][3] | n1[j][3] | n1[j1][3]) != 0;
                flags[j] =
                    uchar((sharp != 0 && sharp != 4 ? kMaskEdge : 0) | (cover ? kNearCover : 0));
            }
        }
    });
    m_columnStart.assign(size_t(cols) + 1, source.cols);
    for (int x = source.cols - 1; x >= 0; --x)
        m_columnStart[size_t(m_columns[size_t(x)].first)] = x;
    for (int j = cols - 1; j >= 0; --j) {
        m_columnStart[size_t(j)] = std::min(m_columnStart[size_t(j)], m_columnStart[size_t(j) + 1]);
    }
}

template <typename Body>
void LayeredComposer::forFlagged(int y, uchar flag, Body&& body) const {
    const uchar* flags = m_flags.ptr<uchar>(m_rows[size_t(y)].first);
    const int cols = m_flags.cols;
    for (int j = 0; j < cols; ++j) {
        if (!(flags[j] & flag)) continue;
        const int end = m_columnStart[size_t(j) + 1];
        for (int x = m_columnStart[size_t(j)]; x < end; ++x) body(x);
    }
}

std::vector<LayeredComposer::Tap> LayeredComposer::taps(int outSize, int workSize) {
    // The sample positions of cv::resize with INTER_LINEAR.
    std::vector<Tap> out(static_cast<size_t>(outSize));
    const double scale = double(workSize) / double(outSize);
    for (int i = 0; i < outSize; ++i) {
        const double at = (i + 0.5) * scale - 0.5;
        int first = static_cast<int>(std::floor(at));
        float weight = static_cast<float>(at - first);
        if (first < 0) first = 0, weight = 0.0f;
        if (first >= workSize - 1) first = workSize - 1, weight = 0.0f;
        out[size_t(i)] = {first, std::min(first + 1, workSize - 1), weight};
    }
    return out;
}

void LayeredComposer::refineMaskRow(int y, uchar* mask) const {
    forFlagged(y, kMaskEdge, [&](int x) { refineMask(y, x, mask); });
}

void LayeredComposer::refineMask(int y, int x, uchar* mask) const {
    const Tap& row = m_rows[size_t(y)];
    const Tap& col = m_columns[size_t(x)];
    const cv::Vec3b& photo = m_source.ptr<cv::Vec3b>(y)[x];
    const int workCols = m_workMask.cols, workRows = m_workMask.rows;
    // An edge between the sharp and the blurred side: a colour for each side from the working
    // pixels around, and this pixel's place between them.
    float sum[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    int count[2] = {0, 0};
    for (int j = row.first - kModelReach + 1; j <= row.first + kModelReach; ++j) {
        const int wy = std::clamp(j, 0, workRows - 1);
        const uchar* m = m_workMask.ptr<uchar>(wy);
        const cv::Vec3b* c = m_workSource.ptr<cv::Vec3b>(wy);
        for (int i = col.first - kModelReach + 1; i <= col.first + kModelReach; ++i) {
            const int wx = std::clamp(i, 0, workCols - 1);
            const int side = m[wx] >= kSharpSide ? 0 : 1;
            sum[side][0] += c[wx][0];
            sum[side][1] += c[wx][1];
            sum[side][2] += c[wx][2];
            sum[side][3] += m[wx];
            ++count[side];
        }
    }
    if (count[0] == 0 || count[1] == 0) return;
    float contrast = 0.0f, along = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float blurColour = sum[1][c] / float(count[1]);
        const float d = sum[0][c] / float(count[0]) - blurColour;
        contrast += d * d;
        along += d * (float(photo[c]) - blurColour);
    }
    if (contrast < kMinContrast) return;
    const float a = std::clamp(along / contrast, 0.0f, 1.0f);
    const float sharpMask = sum[0][3] / float(count[0]);
    const float blurMask = sum[1][3] / float(count[1]);
    mask[x] = static_cast<uchar>(std::lround(blurMask + a * (sharpMask - blurMask)));
}

void LayeredComposer::compositeNearRow(int y, uchar* picture, float* between) const {
    const Tap& row = m_rows[size_t(y)];
    const uchar* flags = m_flags.ptr<uchar>(row.first);
    const cv::Vec4w* upper = m_near.ptr<cv::Vec4w>(row.first);
    const cv::Vec4w* lower = m_near.ptr<cv::Vec4w>(row.second);
    // The two working rows blended once, where the near field covers them, in 8-bit units.
    const float wy = row.weight, scale = 1.0f / 257.0f;
    const int cols = m_near.cols;
    for (int j = 0; j < cols; ++j) {
        if (!(flags[j] & kNearCover) && !(j > 0 && (flags[j - 1] & kNearCover))) continue;
        for (int k = 0; k < 4; ++k) {
            between[4 * j + k] =
                ((1.0f - wy) * float(upper[j][k]) + wy * float(lower[j][k])) * scale;
        }
    }
    forFlagged(y, kNearCover, [&](int x) {
        const Tap& col = m_columns[size_t(x)];
        const float* a = between + 4 * col.first;
        const float* b = between + 4 * col.second;
        const float wx = col.weight;
        const float keep = 1.0f - ((1.0f - wx) * a[3] + wx * b[3]) / 255.0f;
        uchar* out = picture + 3 * x;
        for (int k = 0; k < 3; ++k) {
            const float value = (1.0f - wx) * a[k] + wx * b[k] + keep * float(out[k]);
            out[k] = static_cast<uchar>(std::min(value + 0.5f, 255.0f));
        }
    });
}

void LayeredComposer::composeRows(cv::Mat& picture, int firstRow, int endRow) const {
    CV_Assert(picture.type() == CV_8UC3 && picture.size() == m_source.size());
    std::vector<uchar> mask(size_t(m_source.cols));
    std::vector<float> weights(size_t(m_source.cols) * 3);
    std::vector<float> between(size_t(m_near.cols) * 4);
    for (int y = firstRow; y < endRow; ++y) {
        std::memcpy(mask.data(), m_mask.ptr<uchar>(y), mask.size());
        refineMaskRow(y, mask.data());
        uchar* out = picture.ptr<uchar>(y);
        blendSharpRow(m_source.ptr<uchar>(y), mask.data(), out, m_source.cols, weights.data());
        compositeNearRow(y, out, between.data());
    }
}

}  // namespace zeb
