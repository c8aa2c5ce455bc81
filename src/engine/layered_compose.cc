#include "engine/layered_compose.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
constexpr uchar kNearCover = 2;   // in the 2 x 2 block
constexpr uchar kNearInRow = 4;   // in this row, this column or the next
constexpr int kFlagKinds = 3;

// x86-64 hosts build for SSE2 only: AVX-512 and AVX2 copies, chosen when the processor has them,
// do the same single-precision operations eight or sixteen samples at a time (the file is built
// without contraction), so their bytes are those of the default one.
#if defined(__x86_64__) && defined(__linux__) && !defined(__ANDROID__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define ZEB_NEAR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
#endif
#ifndef ZEB_NEAR_CLONES
#define ZEB_NEAR_CLONES
#endif

// The near field over `count` samples of a picture row: colour and cover of the two working rows
// enlarged along the row (premultiplied), blended by the row weight wy.
ZEB_NEAR_CLONES void compositeNear(const float* __restrict c0, const float* __restrict c1,
                                   const float* __restrict a0, const float* __restrict a1,
                                   float wy, uchar* __restrict out, int count) {
    for (int i = 0; i < count; ++i) {
        const float colour = c0[i] + wy * (c1[i] - c0[i]);
        const float keep = 1.0f - (a0[i] + wy * (a1[i] - a0[i]));
        const float value = colour + keep * float(out[i]);
        out[i] = static_cast<uchar>(std::min(value + 0.5f, 255.0f));
    }
}

}  // namespace

LayeredComposer::LayeredComposer(const cv::Mat& source, const cv::Mat& workSource,
                                 const cv::Mat& workFar, const cv::Mat& workMask,
                                 const cv::Mat& near)
    : m_source(source),
      m_workSource(workSource),
      m_workFar(workFar),
      m_workMask(workMask),
      m_near(near),
      m_farEnlarge(workFar.size(), source.size(), 3),
      m_maskEnlarge(workMask.size(), source.size(), 1),
      m_columns(taps(source.cols, workMask.cols)),
      m_rows(taps(source.rows, workMask.rows)) {
    CV_Assert(source.type() == CV_8UC3 && workSource.type() == CV_8UC3 &&
              workFar.type() == CV_8UC3 && workMask.type() == CV_8UC1 &&
              near.type() == CV_16UC4);
    CV_Assert(workSource.size() == workMask.size() && workFar.size() == workMask.size() &&
              near.size() == workMask.size());
    const int rows = workMask.rows, cols = workMask.cols;
    m_flags.create(workMask.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& band) {
        // Per column of the two working rows: sharp (bit 0) and covered by the near field (bit 1).
        std::vector<uchar> kinds[2] = {std::vector<uchar>(size_t(cols) + 1),
                                       std::vector<uchar>(size_t(cols) + 1)};
        const auto kindsOf = [&](int row, std::vector<uchar>& into) {
            const uchar* m = workMask.ptr<uchar>(row);
            const uint16_t* n = near.ptr<uint16_t>(row);
            uchar* __restrict out = into.data();
            for (int j = 0; j < cols; ++j) {
                out[j] = uchar((m[j] >= kSharpSide ? 1 : 0) | (n[4 * j + 3] != 0 ? 2 : 0));
            }
            // The last column stands for the one beyond it.
            out[cols] = out[cols - 1];
        };
        int held = -1;  // the working row in kinds[1]
        for (int i = band.start; i < band.end; ++i) {
            const int i1 = std::min(i + 1, rows - 1);
            if (held == i) {
                std::swap(kinds[0], kinds[1]);
            } else {
                kindsOf(i, kinds[0]);
            }
            kindsOf(i1, kinds[1]);
            held = i1;
            const uchar* __restrict k0 = kinds[0].data();
            const uchar* __restrict k1 = kinds[1].data();
            uchar* __restrict flags = m_flags.ptr<uchar>(i);
            for (int j = 0; j < cols; ++j) {
                const int sharp = (k0[j] & 1) + (k0[j + 1] & 1) + (k1[j] & 1) + (k1[j + 1] & 1);
                const bool inRow = ((k0[j] | k0[j + 1]) & 2) != 0;
                const bool cover = ((k0[j] | k0[j + 1] | k1[j] | k1[j + 1]) & 2) != 0;
                flags[j] = uchar((sharp != 0 && sharp != 4 ? kMaskEdge : 0) |
                                 (cover ? kNearCover : 0) | (inRow ? kNearInRow : 0));
            }
        }
    });
    m_columnStart.assign(size_t(cols) + 1, source.cols);
    for (int x = source.cols - 1; x >= 0; --x)
        m_columnStart[size_t(m_columns[size_t(x)].first)] = x;
    for (int j = cols - 1; j >= 0; --j) {
        m_columnStart[size_t(j)] = std::min(m_columnStart[size_t(j)], m_columnStart[size_t(j) + 1]);
    }
    // The runs of each flag per working row, in output columns, found once for all the output
    // rows that the working row serves.
    for (std::vector<std::vector<Run>>& runs : m_runs) runs.resize(size_t(rows));
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& band) {
        for (int i = band.start; i < band.end; ++i) {
            const uchar* flags = m_flags.ptr<uchar>(i);
            for (int f = 0; f < kFlagKinds; ++f) {
                const uchar flag = uchar(1 << f);
                const uint64_t anyOfEight = uint64_t(flag) * 0x0101010101010101u;
                std::vector<Run>& runs = m_runs[f][size_t(i)];
                for (int j = 0; j < cols; ++j) {
                    // Most flags are clear: eight at a time.
                    uint64_t eight = 0;
                    while (j + 8 <= cols && (std::memcpy(&eight, flags + j, 8), !(eight & anyOfEight))) {
                        j += 8;
                    }
                    if (j >= cols) break;
                    if (!(flags[j] & flag)) continue;
                    int end = j + 1;
                    while (end < cols && (flags[end] & flag)) ++end;
                    runs.push_back({m_columnStart[size_t(j)], m_columnStart[size_t(end)]});
                    j = end;
                }
            }
        }
    });
}

template <typename Body>
void LayeredComposer::forFlaggedRuns(int workRow, uchar flag, Body&& body) const {
    const int kind = flag == kMaskEdge ? 0 : flag == kNearCover ? 1 : 2;
    for (const Run& run : m_runs[kind][size_t(workRow)]) body(run.first, run.end);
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

void LayeredComposer::modelEdges(int workRow, EdgeRow& row) const {
    const int workCols = m_workMask.cols, workRows = m_workMask.rows;
    row.workRow = workRow;
    row.models.resize(size_t(workCols));
    const uchar* flags = m_flags.ptr<uchar>(workRow);
    for (int wxFirst = 0; wxFirst < workCols; ++wxFirst) {
        EdgeModel& model = row.models[size_t(wxFirst)];
        model.inverse = 0.0f;
        if (!(flags[wxFirst] & kMaskEdge)) continue;
        // An edge between the sharp and the blurred side: a colour for each side from the
        // working pixels around.
        float sum[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
        int count[2] = {0, 0};
        for (int j = workRow - kModelReach + 1; j <= workRow + kModelReach; ++j) {
            const int wy = std::clamp(j, 0, workRows - 1);
            const uchar* m = m_workMask.ptr<uchar>(wy);
            const cv::Vec3b* c = m_workSource.ptr<cv::Vec3b>(wy);
            for (int i = wxFirst - kModelReach + 1; i <= wxFirst + kModelReach; ++i) {
                const int wx = std::clamp(i, 0, workCols - 1);
                const int side = m[wx] >= kSharpSide ? 0 : 1;
                sum[side][0] += c[wx][0];
                sum[side][1] += c[wx][1];
                sum[side][2] += c[wx][2];
                sum[side][3] += m[wx];
                ++count[side];
            }
        }
        if (count[0] == 0 || count[1] == 0) continue;
        float contrast = 0.0f;
        for (int c = 0; c < 3; ++c) {
            model.blur[c] = sum[1][c] / float(count[1]);
            model.towardsSharp[c] = sum[0][c] / float(count[0]) - model.blur[c];
            contrast += model.towardsSharp[c] * model.towardsSharp[c];
        }
        if (contrast < kMinContrast) continue;
        model.inverse = 1.0f / contrast;
        model.blurMask = sum[1][3] / float(count[1]);
        model.maskSpan = sum[0][3] / float(count[0]) - model.blurMask;
    }
}

void LayeredComposer::refineMaskRow(int y, uchar* mask, EdgeRow& edges) const {
    const Tap& row = m_rows[size_t(y)];
    if (edges.workRow != row.first) modelEdges(row.first, edges);
    const uchar* photo = m_source.ptr<uchar>(y);
    forFlaggedRuns(row.first, kMaskEdge, [&](int xFirst, int xEnd) {
        for (int x = xFirst; x < xEnd; ++x) {
            // This pixel's place between the colours of the two sides.
            const EdgeModel& model = edges.models[size_t(m_columns[size_t(x)].first)];
            if (model.inverse == 0.0f) continue;
            float along = 0.0f;
            for (int c = 0; c < 3; ++c) {
                along += model.towardsSharp[c] * (float(photo[3 * x + c]) - model.blur[c]);
            }
            const float a = std::clamp(along * model.inverse, 0.0f, 1.0f);
            mask[x] = static_cast<uchar>(std::lround(model.blurMask + a * model.maskSpan));
        }
    });
}

// The near field is enlarged bilinearly, not with the photograph as guide like the mask: its
// cover is the foreground's outline blurred by the foreground's own radius, at least half a
// working pixel, so its step is no sharper than the enlargement's. Placing that step at the
// photograph's outline (measured) brings back a cut-out silhouette.
void LayeredComposer::enlargeNearRow(int workRow, NearRow& row) const {
    const size_t width = 3 * size_t(m_source.cols);
    if (row.workRow < 0 || row.colour.size() != width) {
        row.colour.assign(width, 0.0f);
        row.cover.assign(width, 0.0f);
    } else {
        // Only the runs of the row held before are not 0.
        forFlaggedRuns(row.workRow, kNearInRow, [&](int xFirst, int xEnd) {
            std::fill(row.colour.begin() + 3 * xFirst, row.colour.begin() + 3 * xEnd, 0.0f);
            std::fill(row.cover.begin() + 3 * xFirst, row.cover.begin() + 3 * xEnd, 0.0f);
        });
    }
    row.workRow = workRow;
    const cv::Vec4w* near = m_near.ptr<cv::Vec4w>(workRow);
    const float scale = 1.0f / 257.0f, coverScale = 1.0f / 65535.0f;
    forFlaggedRuns(workRow, kNearInRow, [&](int xFirst, int xEnd) {
        for (int x = xFirst; x < xEnd; ++x) {
            const Tap& col = m_columns[size_t(x)];
            const cv::Vec4w& a = near[col.first];
            const cv::Vec4w& b = near[col.second];
            const float wx = col.weight;
            const float cover = ((1.0f - wx) * float(a[3]) + wx * float(b[3])) * coverScale;
            for (int k = 0; k < 3; ++k) {
                row.colour[3 * size_t(x) + k] =
                    ((1.0f - wx) * float(a[k]) + wx * float(b[k])) * scale;
                row.cover[3 * size_t(x) + k] = cover;
            }
        }
    });
}

void LayeredComposer::compositeNearRow(int y, uchar* picture, NearRow rows[2]) const {
    const Tap& row = m_rows[size_t(y)];
    // The two working rows enlarged along the row once for all the output rows between them.
    for (const int workRow : {row.first, row.second}) {
        if (rows[0].workRow != workRow && rows[1].workRow != workRow) {
            const int other = workRow == row.first ? row.second : row.first;
            enlargeNearRow(workRow, rows[0].workRow == other ? rows[1] : rows[0]);
        }
    }
    const NearRow& upper = rows[0].workRow == row.first ? rows[0] : rows[1];
    const NearRow& lower = rows[0].workRow == row.second ? rows[0] : rows[1];
    const float wy = row.weight;
    forFlaggedRuns(row.first, kNearCover, [&](int xFirst, int xEnd) {
        const size_t at = 3 * size_t(xFirst);
        compositeNear(upper.colour.data() + at, lower.colour.data() + at, upper.cover.data() + at,
                      lower.cover.data() + at, wy, picture + at, 3 * (xEnd - xFirst));
    });
}

void LayeredComposer::prepare(Scratch& scratch, int bandRows) const {
    m_farEnlarge.prepare(scratch.far);
    m_maskEnlarge.prepare(scratch.mask);
    scratch.BlendScratch::prepare(m_source.cols, bandRows);
}

void LayeredComposer::composeRows(int firstRow, int endRow, cv::Mat& out, Scratch& scratch) const {
    CV_Assert(out.type() == CV_8UC3 && out.cols == m_source.cols && out.rows >= endRow - firstRow);
    const int cols = m_source.cols;
    uchar* mask = scratch.maskRow.data();
    for (int y = firstRow; y < endRow; ++y) {
        uchar* picture = out.ptr<uchar>(y - firstRow);
        m_farEnlarge.resizeRow(m_workFar, y, picture, scratch.far);
        m_maskEnlarge.resizeRow(m_workMask, y, mask, scratch.mask);
        refineMaskRow(y, mask, scratch.edges);
        blendSharpRow(m_source.ptr<uchar>(y), mask, picture, cols, scratch.weights.data());
        compositeNearRow(y, picture, scratch.near);
    }
}

}  // namespace zeb
