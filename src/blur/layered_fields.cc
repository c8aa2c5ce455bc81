#include "blur/layered_fields.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "blur/layered_gather.h"
#include "blur/sharp_mask.h"
#include "utils/row_bands.h"

namespace zeb {
namespace {

// Rows of the output bands that the gather passes fill at a time.
constexpr int kGatherBand = 32;

// The widest window (level + 1) of the samples whose radius lies in [low, high].
int widestWindow(const cv::Mat& radius, int maxLevel, float low, float high) {
    double least = 0.0, most = 0.0;
    cv::minMaxLoc(radius, &least, &most);
    const float largest = std::max(std::min(float(most), high), -std::max(float(least), low));
    return levelOf(largest, maxLevel).m + 1;
}

// What one worker keeps for its bands: the samples that reach the band, the reach of each block
// and one row of sums.
struct BandScratch {
    GatherSamples samples;
    std::vector<GatherReach> reaches;
    std::vector<cv::Range> spans;
    std::vector<float> sums;
    float* rows[4];

    void sizeSums(int planes, int cols) {
        const size_t stride = size_t(cols) + kGatherBlock;
        sums.resize(size_t(planes) * stride);
        for (int p = 0; p < planes; ++p) rows[p] = sums.data() + size_t(p) * stride;
    }
};

// The workers' BandScratch: one made at most for each band running at a time.
class ScratchPool {
  public:
    std::unique_ptr<BandScratch> take() {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (!m_free.empty()) {
                std::unique_ptr<BandScratch> scratch = std::move(m_free.back());
                m_free.pop_back();
                return scratch;
            }
        }
        return std::make_unique<BandScratch>();
    }
    void give(std::unique_ptr<BandScratch> scratch) {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_free.push_back(std::move(scratch));
    }

  private:
    std::mutex m_lock;
    std::vector<std::unique_ptr<BandScratch>> m_free;
};

// The bands of rows of a gather pass on OpenCV's workers: body(y0, y1, scratch).
template <typename Body>
void forEachGatherBand(int rows, Body&& body) {
    ScratchPool pool;
    forEachRowBand(rows, kGatherBand, [&](int y0, int y1) {
        std::unique_ptr<BandScratch> scratch = pool.take();
        body(y0, y1, *scratch);
        pool.give(std::move(scratch));
    });
}

// The planes of one row of samples, image column x at index x.
struct SampleRow {
    float* colour[3];
    float* radius;
    int32_t* level;
    float* lower;
    float* upper;
};

// Fills `samples` for the band y0 ... y1 - 1 of an image `cols` wide: fillRow(sy, row) fills the
// columns 0 ... cols - 1 of image row sy, whose edge pixels also stand for the samples beyond, and
// says which of them take part.
template <typename FillRow>
void fillSamples(GatherSamples& samples, int y0, int y1, int rows, int cols, int reach,
                 FillRow&& fillRow) {
    samples.size(y0, y1, cols, reach);
    for (int qy = y0 - reach; qy < y1 + reach; ++qy) {
        const SampleRow row{{samples.row(GatherSamples::kBlue, qy),
                             samples.row(GatherSamples::kGreen, qy),
                             samples.row(GatherSamples::kRed, qy)},
                            samples.row(GatherSamples::kRadius, qy),
                            samples.levelRow(qy),
                            samples.row(GatherSamples::kLower, qy),
                            samples.row(GatherSamples::kUpper, qy)};
        samples.parts[size_t(qy - samples.firstRow)] = fillRow(std::clamp(qy, 0, rows - 1), row);
        const auto edges = [&](auto* plane) {
            std::fill(plane - reach, plane, plane[0]);
            std::fill(plane + cols, plane + cols + reach, plane[cols - 1]);
            // Room for the last vectors: no sample.
            std::fill(plane + cols + reach, plane + samples.stride - reach, 0);
        };
        for (float* plane : {row.colour[0], row.colour[1], row.colour[2], row.radius, row.lower,
                             row.upper}) {
            edges(plane);
        }
        edges(row.level);
    }
    samples.summarise();
}

// The largest of n values, and the largest of their magnitudes, in independent lanes so that the
// loops run in vectors (the largest of a set does not depend on the order it is taken in).
constexpr int kMaxLanes = 8;

float rowMaximum(const float* values, int n) {
    float most[kMaxLanes];
    std::fill(most, most + kMaxLanes, -FLT_MAX);
    int x = 0;
    for (; x + kMaxLanes <= n; x += kMaxLanes) {
        for (int k = 0; k < kMaxLanes; ++k) most[k] = std::max(most[k], values[x + k]);
    }
    for (; x < n; ++x) most[0] = std::max(most[0], values[x]);
    return *std::max_element(most, most + kMaxLanes);
}

float rowWidest(const float* values, int n) {
    float most[kMaxLanes] = {};
    int x = 0;
    for (; x + kMaxLanes <= n; x += kMaxLanes) {
        for (int k = 0; k < kMaxLanes; ++k) most[k] = std::max(most[k], std::fabs(values[x + k]));
    }
    for (; x < n; ++x) most[0] = std::max(most[0], std::fabs(values[x]));
    return *std::max_element(most, most + kMaxLanes);
}

// The colours of an exposure row into planes.
void splitColour(const cv::Vec3f* colour, int cols, const SampleRow& row) {
    float* __restrict c0 = row.colour[0];
    float* __restrict c1 = row.colour[1];
    float* __restrict c2 = row.colour[2];
    const float* in = colour[0].val;
    for (int x = 0; x < cols; ++x) {
        c0[x] = in[3 * x];
        c1[x] = in[3 * x + 1];
        c2[x] = in[3 * x + 2];
    }
}

// The level of each radius of a row (levelOf) and the weights of its two masks. Written
// without branches, so that the loops run in vectors.
void levelRow(const float* __restrict radius, int cols, int maxLevel, const SampleRow& row) {
    int32_t* __restrict level = row.level;
    float* __restrict lower = row.lower;
    float* __restrict upper = row.upper;
    const float top = float(maxLevel);
    for (int x = 0; x < cols; ++x) {
        const float r = radius[x];
        const float size = r < 0.0f ? -r : r;
        const float a = size < top ? size : top;
        const int whole = static_cast<int>(a);
        const int m = whole < maxLevel - 1 ? whole : maxLevel - 1;
        const float blend = a - float(m);
        level[x] = m;
        lower[x] = 1.0f - blend;
        upper[x] = blend;
    }
}

// The weights of a row's masks times each radius's share of the near field (nearFieldShare).
void shareRow(const float* __restrict radius, int cols, float whollyNear, const SampleRow& row) {
    float* __restrict lower = row.lower;
    float* __restrict upper = row.upper;
    for (int x = 0; x < cols; ++x) {
        const float t = (radius[x] - kNearFieldStart) / (whollyNear - kNearFieldStart);
        const float above = t > 0.0f ? t : 0.0f;
        const float share = above < 1.0f ? above : 1.0f;
        lower[x] *= share;
        upper[x] *= share;
    }
}

}  // namespace

void ApertureTaps::make(const std::vector<cv::Mat>& masks) {
    CV_Assert(!masks.empty());
    maxRadius = static_cast<int>(masks.size()) - 1;
    side = 2 * maxRadius + 1;
    weights.assign(masks.size() * size_t(side) * side, 0.0f);
    for (int k = 0; k <= maxRadius; ++k) {
        const cv::Mat& mask = masks[size_t(k)];
        CV_Assert(mask.type() == CV_32FC3 && mask.rows == 2 * k + 1 && mask.cols == 2 * k + 1);
        float* square = weights.data() + size_t(k) * side * side;
        for (int j = 0; j < mask.rows; ++j) {
            for (int i = 0; i < mask.cols; ++i) {
                square[(j - k + maxRadius) * side + (i - k + maxRadius)] =
                    mask.at<cv::Vec3f>(j, i)[0];
            }
        }
    }
}

void signedRadius(const cv::Mat& coc, const cv::Mat& depth, float focusDepth, int maxRadius,
                  cv::Mat& radius) {
    CV_Assert(coc.type() == CV_32FC1 && depth.type() == CV_32FC1 && coc.size() == depth.size());
    radius.create(coc.size(), CV_32FC1);
    cv::parallel_for_(cv::Range(0, coc.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* c = coc.ptr<float>(y);
            const float* d = depth.ptr<float>(y);
            float* r = radius.ptr<float>(y);
            for (int x = 0; x < coc.cols; ++x) {
                const float size = c[x] * float(maxRadius);
                r[x] = d[x] > focusDepth ? size : -size;
            }
        }
    });
}

namespace {

// The near field band by band (gatherNearField).
struct NearPass {
    const cv::Mat& exposure;
    const cv::Mat& radius;
    const GatherTaps gather;
    const double exposureGain;
    const float nearRadius;
    cv::Mat& near;
    int reach = 0;
    std::vector<uchar> nearRows;  // the rows that hold a sample of the near field
    std::vector<float> rowMost;   // the largest radius of each row

    NearPass(const cv::Mat& exposure_, const cv::Mat& radius_, const ApertureTaps& taps,
             double gain, cv::Mat& near_)
        : exposure(exposure_),
          radius(radius_),
          gather(taps),
          exposureGain(gain),
          nearRadius(taps.nearRadius),
          near(near_) {
        CV_Assert(exposure.type() == CV_32FC3 && radius.type() == CV_32FC1 &&
                  exposure.size() == radius.size());
        near.create(exposure.size(), CV_16UC4);
        nearRows.assign(size_t(radius.rows), 0);
        rowMost.assign(size_t(radius.rows), 0.0f);
    }

    // Rows y0 ... y1 - 1 looked at before the first band.
    void scanRows(int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float most = rowMaximum(radius.ptr<float>(y), radius.cols);
            rowMost[size_t(y)] = most;
            nearRows[size_t(y)] = most > kNearFieldStart;
        }
    }

    // Once every row is scanned: the widest window of a near-field sample.
    void setReach() {
        float most = 0.0f;
        for (const float m : rowMost) most = std::max(most, m);
        reach = levelOf(most, gather.maxRadius).m + 1;
    }

    void band(int y0, int y1, BandScratch& scratch) const {
        const int rows = exposure.rows, cols = exposure.cols, maxLevel = gather.maxRadius;
        // A sample of the near field spreads its share of its colour; the others take no part.
        fillSamples(scratch.samples, y0, y1, rows, cols, reach, [&](int sy, const SampleRow& row) {
            const float* r = radius.ptr<float>(sy);
            std::copy(r, r + cols, row.radius);
            if (!nearRows[size_t(sy)]) {
                // No sample of the row takes part, and every weight of it is 0.
                for (float* plane : {row.colour[0], row.colour[1], row.colour[2], row.lower,
                                     row.upper}) {
                    std::fill(plane, plane + cols, 0.0f);
                }
                std::fill(row.level, row.level + cols, 0);
                return GatherSamples::Part::kNone;
            }
            splitColour(exposure.ptr<cv::Vec3f>(sy), cols, row);
            levelRow(r, cols, maxLevel, row);
            shareRow(r, cols, nearRadius, row);
            return GatherSamples::Part::kSome;
        });
        bandReaches(scratch.samples, y0, y1, scratch.reaches);
        scratch.sizeSums(4, cols);
        // The runs of columns that some sample reaches; elsewhere the field is 0.
        std::vector<cv::Range>& spans = scratch.spans;
        spans.clear();
        for (size_t b = 0; b < scratch.reaches.size(); ++b) {
            if (scratch.reaches[b].offset < 0) continue;
            const int x0 = int(b) * kGatherBlock, x1 = std::min(cols, x0 + kGatherBlock);
            if (!spans.empty() && spans.back().end == x0) {
                spans.back().end = x1;
            } else {
                spans.emplace_back(x0, x1);
            }
        }
        for (int y = y0; y < y1; ++y) {
            cv::Vec4w* out = near.ptr<cv::Vec4w>(y);
            if (!gatherNearRow(scratch.samples, gather, scratch.reaches, y, scratch.rows)) {
                std::fill(out, out + cols, cv::Vec4w());
                continue;
            }
            int done = 0;
            for (const cv::Range& span : spans) {
                std::fill(out + done, out + span.start, cv::Vec4w());
                float* const sums[4] = {scratch.rows[0] + span.start, scratch.rows[1] + span.start,
                                        scratch.rows[2] + span.start, scratch.rows[3] + span.start};
                finishNearRow(sums, span.size(), exposureGain, out[span.start].val);
                done = span.end;
            }
            std::fill(out + done, out + cols, cv::Vec4w());
        }
    }
};

}  // namespace

void gatherNearField(const cv::Mat& exposure, const cv::Mat& radius, const ApertureTaps& taps,
                     double exposureGain, cv::Mat& near) {
    NearPass pass(exposure, radius, taps, exposureGain, near);
    cv::parallel_for_(cv::Range(0, radius.rows), [&](const cv::Range& range) {
        pass.scanRows(range.start, range.end);
    });
    pass.setReach();
    forEachGatherBand(exposure.rows, [&](int y0, int y1, BandScratch& scratch) {
        pass.band(y0, y1, scratch);
    });
}

cv::Vec4f hiddenAt(const cv::Mat& hidden, int x, int y) {
    // Level 1 enlarged bilinearly, as cv::resize places a pixel between two of the half size.
    const auto sample = [](int at, int size, int& first, int& second, float& weight) {
        const float pos = std::clamp(float(at) * 0.5f - 0.25f, 0.0f, float(size - 1));
        first = static_cast<int>(pos);
        second = std::min(first + 1, size - 1);
        weight = pos - float(first);
    };
    int x0, x1, y0, y1;
    float wx, wy;
    sample(x, hidden.cols, x0, x1, wx);
    sample(y, hidden.rows, y0, y1, wy);
    const cv::Vec4f* upper = hidden.ptr<cv::Vec4f>(y0);
    const cv::Vec4f* lower = hidden.ptr<cv::Vec4f>(y1);
    return (upper[x0] * (1.0f - wx) + upper[x1] * wx) * (1.0f - wy) +
           (lower[x0] * (1.0f - wx) + lower[x1] * wx) * wy;
}

namespace {

// The push-pull of the hidden background (fillHidden) in its steps: level 1 row by row, the
// coarser levels, then the filled radius row by row.
struct HiddenPass {
    const cv::Mat& exposure;
    const cv::Mat& radius;
    cv::Mat& hidden;
    cv::Mat& filledRadius;
    PushPull& pyramid;
    const float nearRadius;
    std::vector<uchar> rowHoles;  // per row of level 1: whether it covers a hidden pixel
    std::vector<float> rowWidest;  // per row of filledRadius: its largest size

    HiddenPass(const cv::Mat& exposure_, const cv::Mat& radius_, cv::Mat& hidden_,
               cv::Mat& filledRadius_, PushPull& pyramid_, float nearRadius_)
        : exposure(exposure_),
          radius(radius_),
          hidden(hidden_),
          filledRadius(filledRadius_),
          pyramid(pyramid_),
          nearRadius(nearRadius_) {
        hidden.release();
        // The levels are the last render's where the sizes agree.
        pyramid.premultiplied.resize(1);
        pyramid.weight.resize(1);
        const cv::Size half = levelOneSize();
        pyramid.premultiplied[0].create(half, CV_32FC4);
        pyramid.weight[0].create(half, CV_32FC1);
        rowHoles.assign(size_t(half.height), 0);
        rowWidest.assign(size_t(radius.rows), 0.0f);
        filledRadius.create(radius.size(), CV_32FC1);
    }

    cv::Size levelOneSize() const { return {(exposure.cols + 1) / 2, (exposure.rows + 1) / 2}; }

    // Rows y0 ... y1 - 1 of level 1 straight from the pixels: the 2 x 2 sums of colour and
    // radius outside the near field, and the share of such pixels, as area averages.
    void levelOneRows(int y0, int y1) {
        cv::Mat& premultiplied = pyramid.premultiplied[0];
        cv::Mat& weight = pyramid.weight[0];
        const int pairs = exposure.cols / 2;
        for (int y = y0; y < y1; ++y) {
            cv::Vec4f* p = premultiplied.ptr<cv::Vec4f>(y);
            float* w = weight.ptr<float>(y);
            const int j0 = 2 * y, j1 = std::min(2 * y + 1, exposure.rows - 1);
            const float* c[2] = {exposure.ptr<float>(j0), exposure.ptr<float>(j1)};
            const float* r[2] = {radius.ptr<float>(j0), radius.ptr<float>(j1)};
            int holes = 0;
            // Without branches: a pixel under the near field adds 0 (the sums start at +0, so
            // that changes none of them) and counts as a hole.
            const auto add = [&](int j, int i, float sum[4], float& count) {
                const bool in = !(r[j][i] > nearRadius);
                holes |= !in;
                sum[0] += in ? c[j][3 * i] : 0.0f;
                sum[1] += in ? c[j][3 * i + 1] : 0.0f;
                sum[2] += in ? c[j][3 * i + 2] : 0.0f;
                sum[3] += in ? r[j][i] : 0.0f;
                count += in ? 1.0f : 0.0f;
            };
            const auto block = [&](int x, bool twoColumns, bool twoRows) {
                float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                float count = 0.0f;
                add(0, 2 * x, sum, count);
                if (twoColumns) add(0, 2 * x + 1, sum, count);
                if (twoRows) {
                    add(1, 2 * x, sum, count);
                    if (twoColumns) add(1, 2 * x + 1, sum, count);
                }
                p[x] = cv::Vec4f(sum[0], sum[1], sum[2], sum[3]) * 0.25f;
                w[x] = count * 0.25f;
            };
            if (j1 > j0) {
                for (int x = 0; x < pairs; ++x) block(x, true, true);
            } else {
                for (int x = 0; x < pairs; ++x) block(x, true, false);
            }
            if (pairs < premultiplied.cols) block(pairs, false, j1 > j0);
            rowHoles[size_t(y)] = uchar(holes);
        }
    }

    // Once level 1 is whole: the coarser levels and `hidden`, unless nothing is hidden.
    void pull() {
        if (std::find(rowHoles.begin(), rowHoles.end(), 1) == rowHoles.end()) return;
        std::vector<cv::Mat>& premultiplied = pyramid.premultiplied;
        std::vector<cv::Mat>& weight = pyramid.weight;
        // Push: area averages of both, halving down to a few pixels.
        for (size_t l = 1; premultiplied[l - 1].cols > 2 || premultiplied[l - 1].rows > 2; ++l) {
            const cv::Size next((premultiplied[l - 1].cols + 1) / 2,
                                (premultiplied[l - 1].rows + 1) / 2);
            premultiplied.resize(l + 1);
            weight.resize(l + 1);
            cv::resize(premultiplied[l - 1], premultiplied[l], next, 0, 0, cv::INTER_AREA);
            cv::resize(weight[l - 1], weight[l], next, 0, 0, cv::INTER_AREA);
        }
        // Pull: each level is its own average where it has one, and the coarser level's where
        // not.
        pyramid.pulled.resize(premultiplied.size());
        pyramid.coarser.resize(premultiplied.size());
        cv::Mat value;
        for (size_t l = premultiplied.size(); l-- > 0;) {
            const cv::Mat& p = premultiplied[l];
            const cv::Mat& w = weight[l];
            cv::Mat& coarser = pyramid.coarser[l];
            if (!value.empty()) {
                cv::resize(value, coarser, p.size(), 0, 0, cv::INTER_LINEAR);
            } else {
                coarser.release();
            }
            cv::Mat& level = pyramid.pulled[l];
            level.create(p.size(), CV_32FC4);
            cv::parallel_for_(cv::Range(0, p.rows), [&](const cv::Range& rows) {
                for (int y = rows.start; y < rows.end; ++y) {
                    const cv::Vec4f* pp = p.ptr<cv::Vec4f>(y);
                    const float* ww = w.ptr<float>(y);
                    const cv::Vec4f* up = coarser.empty() ? nullptr : coarser.ptr<cv::Vec4f>(y);
                    cv::Vec4f* out = level.ptr<cv::Vec4f>(y);
                    for (int x = 0; x < p.cols; ++x) {
                        if (up == nullptr) {
                            out[x] = ww[x] > 0.0f ? pp[x] / ww[x] : cv::Vec4f();
                        } else {
                            out[x] = pp[x] + up[x] * (1.0f - ww[x]);
                        }
                    }
                }
            });
            value = level;
        }
        hidden = value;
    }

    // Once pulled: rows y0 ... y1 - 1 of the filled radius. The hidden pixels take level 1
    // enlarged bilinearly; the others keep their own.
    void filledRows(int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* r = radius.ptr<float>(y);
            float* filled = filledRadius.ptr<float>(y);
            std::copy(r, r + radius.cols, filled);
            if (!hidden.empty() && rowHoles[size_t(y / 2)]) {
                for (int x = 0; x < radius.cols; ++x) {
                    if (r[x] > nearRadius) filled[x] = hiddenAt(hidden, x, y)[3];
                }
            }
            rowWidest[size_t(y)] = zeb::rowWidest(filled, radius.cols);
        }
    }

    // Once every row is filled: the widest window of the far field's samples.
    int farReach(int maxLevel) const {
        float widest = 0.0f;
        for (const float w : rowWidest) widest = std::max(widest, w);
        return levelOf(widest, maxLevel).m + 1;
    }
};

// The far field band by band (gatherFarField).
struct FarPass {
    const cv::Mat& exposure;
    const cv::Mat& radius;
    const cv::Mat& hidden;
    const cv::Mat& filledRadius;
    const GatherTaps gather;
    const float nearRadius;
    cv::Mat& far;
    int reach = 0;

    FarPass(const cv::Mat& exposure_, const cv::Mat& radius_, const cv::Mat& hidden_,
            const cv::Mat& filledRadius_, const ApertureTaps& taps, cv::Mat& far_)
        : exposure(exposure_),
          radius(radius_),
          hidden(hidden_),
          filledRadius(filledRadius_),
          gather(taps),
          nearRadius(taps.nearRadius),
          far(far_) {
        far.create(exposure.size(), CV_32FC3);
    }

    void band(int y0, int y1, BandScratch& scratch) const {
        const int rows = exposure.rows, cols = exposure.cols, maxLevel = gather.maxRadius;
        const bool anyHidden = !hidden.empty();
        // The colour of the far field's input at (x, y): the photograph's, or under the near
        // field the hidden background's.
        const auto colourAt = [&](int x, int y) {
            if (!anyHidden || radius.ptr<float>(y)[x] <= nearRadius) {
                return exposure.ptr<cv::Vec3f>(y)[x];
            }
            const cv::Vec4f v = hiddenAt(hidden, x, y);
            return cv::Vec3f(v[0], v[1], v[2]);
        };
        fillSamples(scratch.samples, y0, y1, rows, cols, reach, [&](int sy, const SampleRow& row) {
            splitColour(exposure.ptr<cv::Vec3f>(sy), cols, row);
            const float* r = radius.ptr<float>(sy);
            if (anyHidden) {
                for (int x = 0; x < cols; ++x) {
                    if (r[x] <= nearRadius) continue;
                    const cv::Vec4f v = hiddenAt(hidden, x, sy);
                    row.colour[0][x] = v[0], row.colour[1][x] = v[1], row.colour[2][x] = v[2];
                }
            }
            const float* filled = filledRadius.ptr<float>(sy);
            std::copy(filled, filled + cols, row.radius);
            levelRow(filled, cols, maxLevel, row);
            // One of the two masks of a sample always weighs.
            return GatherSamples::Part::kEvery;
        });
        bandReaches(scratch.samples, y0, y1, scratch.reaches);
        scratch.sizeSums(4, cols);
        for (int y = y0; y < y1; ++y) {
            gatherFarRow(scratch.samples, gather, scratch.reaches, y, scratch.rows);
            cv::Vec3f* out = far.ptr<cv::Vec3f>(y);
            const float* const* s = scratch.rows;
            for (int x = 0; x < cols; ++x) {
                out[x] = s[3][x] > 0.0f ? cv::Vec3f(s[0][x], s[1][x], s[2][x]) : colourAt(x, y);
            }
        }
    }
};

// Row chunks of the scans and the filled radius.
constexpr int kScanRows = 32;

// The three passes of makeLayeredFields as tasks on OpenCV's workers. The near field depends on
// nothing the others make, so its bands fill the cores while the push-pull's coarse levels run
// on one of them, and again beside the far field's last bands; the far field's bands start once
// the filled radius is whole. Every band is computed as the passes one after another compute it.
class FieldTasks {
  public:
    FieldTasks(NearPass& near, HiddenPass& hidden, FarPass& far)
        : m_near(near), m_hidden(hidden), m_far(far) {
        const int rows = near.exposure.rows;
        m_nearBands = (rows + kGatherBand - 1) / kGatherBand;
        m_farBands = m_nearBands;
        m_filledChunks = (rows + kScanRows - 1) / kScanRows;
    }

    // Runs every task; `workers` loops share them.
    void run() {
        const int workers = std::max(1, cv::getNumThreads());
        cv::parallel_for_(cv::Range(0, workers), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) work();
        });
        if (m_failure) std::rethrow_exception(m_failure);
    }

  private:
    enum class Kind { kNone, kPull, kFilled, kFar, kNear };
    struct Task {
        Kind kind;
        int index;
    };

    // The next task that can start, the far field's first (they end the critical path), the
    // near field's last. Called holding m_lock.
    Task next() {
        if (m_filledDone == m_filledChunks && m_farNext < m_farBands) return {Kind::kFar, m_farNext++};
        if (m_pulled && m_filledNext < m_filledChunks) return {Kind::kFilled, m_filledNext++};
        if (!m_pullTaken) {
            m_pullTaken = true;
            return {Kind::kPull, 0};
        }
        if (m_nearNext < m_nearBands) return {Kind::kNear, m_nearNext++};
        return {Kind::kNone, 0};
    }

    bool allHandedOut() const { return m_farNext == m_farBands && m_nearNext == m_nearBands; }

    void work() {
        std::unique_ptr<BandScratch> scratch;
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_failure && !allHandedOut()) {
            const Task task = next();
            if (task.kind == Kind::kNone) {
                // What is left waits for a task another worker is running.
                m_changed.wait(hold);
                continue;
            }
            hold.unlock();
            std::exception_ptr failure;
            try {
                if (task.kind == Kind::kFar || task.kind == Kind::kNear) {
                    if (scratch == nullptr) scratch = std::make_unique<BandScratch>();
                    const int y0 = task.index * kGatherBand;
                    const int y1 = std::min(m_near.exposure.rows, y0 + kGatherBand);
                    if (task.kind == Kind::kFar) {
                        m_far.band(y0, y1, *scratch);
                    } else {
                        m_near.band(y0, y1, *scratch);
                    }
                } else if (task.kind == Kind::kFilled) {
                    const int y0 = task.index * kScanRows;
                    m_hidden.filledRows(y0, std::min(m_near.exposure.rows, y0 + kScanRows));
                } else {
                    m_hidden.pull();
                }
            } catch (...) {
                failure = std::current_exception();
            }
            hold.lock();
            if (failure && !m_failure) m_failure = failure;
            if (task.kind == Kind::kPull) m_pulled = true;
            if (task.kind == Kind::kFilled && ++m_filledDone == m_filledChunks) {
                m_far.reach = m_hidden.farReach(m_far.gather.maxRadius);
            }
            m_changed.notify_all();
        }
    }

    NearPass& m_near;
    HiddenPass& m_hidden;
    FarPass& m_far;
    int m_nearBands = 0, m_farBands = 0, m_filledChunks = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_nearNext = 0, m_farNext = 0, m_filledNext = 0, m_filledDone = 0;
    bool m_pullTaken = false, m_pulled = false;
    std::exception_ptr m_failure;
};

}  // namespace

void fillHidden(const cv::Mat& exposure, const cv::Mat& radius, cv::Mat& hidden,
                cv::Mat& filledRadius, PushPull& pyramid, float nearRadius) {
    HiddenPass pass(exposure, radius, hidden, filledRadius, pyramid, nearRadius);
    cv::parallel_for_(cv::Range(0, pass.levelOneSize().height), [&](const cv::Range& rows) {
        pass.levelOneRows(rows.start, rows.end);
    });
    pass.pull();
    cv::parallel_for_(cv::Range(0, radius.rows), [&](const cv::Range& rows) {
        pass.filledRows(rows.start, rows.end);
    });
}

void gatherFarField(const cv::Mat& exposure, const cv::Mat& radius, const cv::Mat& hidden,
                    const cv::Mat& filledRadius, const ApertureTaps& taps, cv::Mat& far) {
    CV_Assert(exposure.type() == CV_32FC3 && radius.type() == CV_32FC1 &&
              filledRadius.type() == CV_32FC1 && exposure.size() == radius.size() &&
              filledRadius.size() == radius.size() && (hidden.empty() || hidden.type() == CV_32FC4));
    FarPass pass(exposure, radius, hidden, filledRadius, taps, far);
    pass.reach = widestWindow(filledRadius, taps.maxRadius, -FLT_MAX, FLT_MAX);
    forEachGatherBand(exposure.rows, [&](int y0, int y1, BandScratch& scratch) {
        pass.band(y0, y1, scratch);
    });
}

void makeLayeredFields(const cv::Mat& exposure, const cv::Mat& radius, const ApertureTaps& taps,
                       double exposureGain, LayeredFields& fields) {
    NearPass near(exposure, radius, taps, exposureGain, fields.near);
    HiddenPass hidden(exposure, radius, fields.hidden, fields.filledRadius, fields.pyramid,
                      taps.nearRadius);
    FarPass far(exposure, radius, fields.hidden, fields.filledRadius, taps, fields.far);
    // The scans that every later step needs, side by side.
    const int levelRows = hidden.levelOneSize().height;
    cv::parallel_for_(cv::Range(0, (exposure.rows + kScanRows - 1) / kScanRows),
                      [&](const cv::Range& chunks) {
                          for (int c = chunks.start; c < chunks.end; ++c) {
                              const int y0 = c * kScanRows;
                              near.scanRows(y0, std::min(exposure.rows, y0 + kScanRows));
                              hidden.levelOneRows(y0 / 2, std::min(levelRows, (y0 + kScanRows) / 2));
                          }
                      });
    near.setReach();
    FieldTasks(near, hidden, far).run();
}

bool fillHiddenLevel(const cv::Mat& exposure, const cv::Mat& radius, float nearRadius,
                     LayeredFields& fields) {
    fillHidden(exposure, radius, fields.hidden, fields.filledRadius, fields.pyramid, nearRadius);
    if (fields.hidden.empty()) return false;
    CV_Assert(fields.hidden.type() == CV_32FC4 && fields.hidden.isContinuous() &&
              fields.hidden.size() == cv::Size((exposure.cols + 1) / 2, (exposure.rows + 1) / 2));
    return true;
}

void interleaveSamples(const cv::Mat& exposure, const cv::Mat& radius, cv::Mat& samples) {
    samples.create(exposure.size(), CV_32FC4);
    cv::parallel_for_(cv::Range(0, exposure.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Mat in[] = {exposure.row(y), radius.row(y)};
            cv::Mat out = samples.row(y);
            const int from[] = {0, 0, 1, 1, 2, 2, 3, 3};
            cv::mixChannels(in, 2, &out, 1, from, 4);
        }
    });
}

void layeredSharpMask(const cv::Mat& coc, const cv::Mat& radius, cv::Mat& mask,
                      float nearRadius) {
    mask.create(coc.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, coc.rows), [&](const cv::Range& rows) {
        const int cols = coc.cols;
        std::vector<float> planes(2 * size_t(cols));
        float* __restrict below = planes.data();
        float* __restrict share = below + cols;
        for (int y = rows.start; y < rows.end; ++y) {
            const float* __restrict c = coc.ptr<float>(y);
            const float* __restrict r = radius.ptr<float>(y);
            uchar* __restrict m = mask.ptr<uchar>(y);
            // In loops that run in vectors. A CoC from kSharpCoc on (or not a number) gives
            // no weight, as kSharpCoc does. What the near field does not take of the pixel keeps
            // the in-focus blend.
            for (int x = 0; x < cols; ++x) below[x] = c[x] < kSharpCoc ? c[x] : kSharpCoc;
            for (int x = 0; x < cols; ++x) share[x] = nearFieldShare(r[x], nearRadius);
            for (int x = 0; x < cols; ++x) m[x] = sharpMaskRamp(below[x], 1.0f - share[x]);
        }
    });
}

}  // namespace zeb
