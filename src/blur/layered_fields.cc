#include "blur/layered_fields.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace zeb {
namespace {

// Below this CoC a pixel counts as part of the focus plane (as in the classic sharp mask).
constexpr float kSharpCoc = 0.3f;
// An in-focus pixel takes the background behind it once farther samples cover this much of it.
constexpr float kBehindCover = 0.02f;
// Pixels whose radius is below this count as in focus for the background behind them.
constexpr float kInFocusRadius = 1.0f;
// Marks a pixel that takes no part in a gather.
constexpr uchar kNoLevel = 255;

// The two masks a radius interpolates: level m = floor(radius) and m + 1 with weight `blend`.
struct Levels {
    cv::Mat level;  // CV_8UC1: m, or kNoLevel
    cv::Mat blend;  // CV_32FC1
};

template <typename Take>
void makeLevels(const cv::Mat& radius, int maxLevel, Take take, Levels& out) {
    out.level.create(radius.size(), CV_8UC1);
    out.blend.create(radius.size(), CV_32FC1);
    cv::parallel_for_(cv::Range(0, radius.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* r = radius.ptr<float>(y);
            uchar* level = out.level.ptr<uchar>(y);
            float* blend = out.blend.ptr<float>(y);
            for (int x = 0; x < radius.cols; ++x) {
                if (!take(r[x])) {
                    level[x] = kNoLevel;
                    blend[x] = 0.0f;
                    continue;
                }
                const float a = std::min(std::fabs(r[x]), float(maxLevel));
                const int m = std::min(static_cast<int>(a), maxLevel - 1);
                level[x] = static_cast<uchar>(m);
                blend[x] = a - float(m);
            }
        }
    });
}

// Largest window radius (level + 1) of the taken pixels of each tile, spread to the eight
// neighbouring tiles.
cv::Mat tileReach(const Levels& levels) {
    const cv::Size tiles((levels.level.cols + kReachTile - 1) / kReachTile,
                         (levels.level.rows + kReachTile - 1) / kReachTile);
    cv::Mat own(tiles, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < levels.level.rows; ++y) {
        const uchar* level = levels.level.ptr<uchar>(y);
        const float* blend = levels.blend.ptr<float>(y);
        uchar* tile = own.ptr<uchar>(y / kReachTile);
        for (int x = 0; x < levels.level.cols; ++x) {
            if (level[x] == kNoLevel) continue;
            uchar& t = tile[x / kReachTile];
            t = std::max(t, static_cast<uchar>(level[x] + (blend[x] > 0.0f ? 1 : 0)));
        }
    }
    cv::Mat reach;
    cv::dilate(own, reach, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    return reach;
}

// A near-field sum (weighted colour in the exposure domain of gain g, weight) as 16-bit
// premultiplied values: overlapping discs of a foreground cover a pixel once.
cv::Vec4w finishedNear(const float sum[4], double exposureGain) {
    if (sum[3] <= 0.0f) return cv::Vec4w();
    const float cover = std::min(sum[3], 1.0f);
    cv::Vec4w v;
    for (int c = 0; c < 3; ++c) {
        const float colour = sum[c] / sum[3];
        const float value =
            exposureGain > 0 ? std::log(colour) * float(255.0 / exposureGain) : colour;
        v[c] = cv::saturate_cast<ushort>(std::clamp(value, 0.0f, 255.0f) * cover * 257.0f);
    }
    v[3] = cv::saturate_cast<ushort>(cover * 65535.0f);
    return v;
}

// Tiles over which the radius varies by at most this are blurred with one kernel, that of the
// radius at the middle of their range: a convolution instead of a per-sample aperture.
constexpr float kUniformSpread = 0.5f;
// Radius steps of the kernels of uniform tiles.
constexpr float kKernelSteps = 16.0f;

// Per tile, the kernel step of the radius shared (within kUniformSpread) by every taken sample
// within reach of the tile, or -1 where the radius varies more or some sample is not taken.
template <typename Take>
cv::Mat uniformTiles(const cv::Mat& radius, Take take) {
    const cv::Size tiles((radius.cols + kReachTile - 1) / kReachTile,
                         (radius.rows + kReachTile - 1) / kReachTile);
    cv::Mat lo(tiles, CV_32FC1, cv::Scalar(FLT_MAX)), hi(tiles, CV_32FC1, cv::Scalar(-FLT_MAX));
    for (int y = 0; y < radius.rows; ++y) {
        const float* r = radius.ptr<float>(y);
        float* tileLo = lo.ptr<float>(y / kReachTile);
        float* tileHi = hi.ptr<float>(y / kReachTile);
        for (int x = 0; x < radius.cols; ++x) {
            const float a = take(r[x]) ? std::fabs(r[x]) : -FLT_MAX;
            const int t = x / kReachTile;
            tileLo[t] = std::min(tileLo[t], a);
            tileHi[t] = std::max(tileHi[t], a);
        }
    }
    cv::erode(lo, lo, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    cv::dilate(hi, hi, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    cv::Mat step(tiles, CV_32SC1);
    for (int ty = 0; ty < tiles.height; ++ty) {
        for (int tx = 0; tx < tiles.width; ++tx) {
            const float l = lo.at<float>(ty, tx), h = hi.at<float>(ty, tx);
            step.at<int>(ty, tx) =
                l >= 0.0f && h - l <= kUniformSpread
                    ? static_cast<int>(std::lround((l + h) * 0.5f * kKernelSteps))
                    : -1;
        }
    }
    return step;
}

// The kernels of uniform tiles, one per radius step: the two masks around the radius blended,
// in the squares of ApertureTaps, with their reach and weight sum.
struct TileKernels {
    std::vector<float> weights;
    std::vector<int> reach;
    std::vector<float> sum;
    int side = 0;

    explicit TileKernels(const ApertureTaps& taps) : side(taps.side) {
        const int steps = static_cast<int>(taps.maxRadius * kKernelSteps);
        const size_t square = size_t(side) * side;
        weights.assign(size_t(steps + 1) * square, 0.0f);
        reach.assign(size_t(steps + 1), 0);
        sum.assign(size_t(steps + 1), 0.0f);
        for (int s = 0; s <= steps; ++s) {
            const float r = float(s) / kKernelSteps;
            const int m = std::min(static_cast<int>(r), taps.maxRadius - 1);
            const float a = r - float(m);
            float* k = weights.data() + size_t(s) * square;
            for (size_t i = 0; i < square; ++i) {
                k[i] = (1.0f - a) * taps.square(m)[i] + a * taps.square(m + 1)[i];
                sum[size_t(s)] += k[i];
            }
            reach[size_t(s)] = a > 0.0f ? m + 1 : m;
        }
    }
    const float* kernel(int step) const { return weights.data() + size_t(step) * side * side; }
};

// The kernel's weighted sum of the colours around (x, y), which lies at least `reach` pixels
// inside the image: weighted colour and weight sum.
void convolveAt(const cv::Mat& colour, int x, int y, const float* kernel, int side, int reach,
                float sum[4], float kernelSum) {
    const int centre = side / 2;
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
    for (int dy = -reach; dy <= reach; ++dy) {
        const float* row = colour.ptr<float>(y + dy) + 3 * (x - reach);
        const float* k = kernel + (dy + centre) * side + centre - reach;
        for (int i = 0; i <= 2 * reach; ++i) {
            s0 += k[i] * row[3 * i];
            s1 += k[i] * row[3 * i + 1];
            s2 += k[i] * row[3 * i + 2];
        }
    }
    sum[0] = s0;
    sum[1] = s1;
    sum[2] = s2;
    sum[3] = kernelSum;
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

void nearReach(const cv::Mat& radius, const ApertureTaps& taps, cv::Mat& reach) {
    Levels levels;
    makeLevels(
        radius, taps.maxRadius, [](float r) { return r > kNearFieldRadius; }, levels);
    reach = tileReach(levels);
}

void gatherNearField(const cv::Mat& exposure, const cv::Mat& radius, const cv::Mat& reach,
                     const ApertureTaps& taps, double exposureGain, cv::Mat& near) {
    CV_Assert(exposure.type() == CV_32FC3 && radius.type() == CV_32FC1 &&
              exposure.size() == radius.size());
    Levels levels;
    makeLevels(
        radius, taps.maxRadius, [](float r) { return r > kNearFieldRadius; }, levels);
    near.create(exposure.size(), CV_16UC4);
    const int rows = exposure.rows, cols = exposure.cols, centre = taps.maxRadius;
    const cv::Mat uniform = uniformTiles(radius, [](float r) { return r > kNearFieldRadius; });
    const TileKernels kernels(taps);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& band) {
        for (int y = band.start; y < band.end; ++y) {
            const uchar* tileRow = reach.ptr<uchar>(y / kReachTile);
            const int* uniformRow = uniform.ptr<int>(y / kReachTile);
            cv::Vec4w* out = near.ptr<cv::Vec4w>(y);
            for (int x = 0; x < cols; ++x) {
                const int r = tileRow[x / kReachTile];
                float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                const int step = uniformRow[x / kReachTile];
                if (step >= 0) {
                    const int k = kernels.reach[size_t(step)];
                    if (x >= k && y >= k && x + k < cols && y + k < rows) {
                        convolveAt(exposure, x, y, kernels.kernel(step), kernels.side, k, sum,
                                   kernels.sum[size_t(step)]);
                        out[x] = finishedNear(sum, exposureGain);
                        continue;
                    }
                }
                for (int dy = -r; dy <= r && r > 0; ++dy) {
                    const int qy = std::clamp(y + dy, 0, rows - 1);
                    const uchar* level = levels.level.ptr<uchar>(qy);
                    const float* blend = levels.blend.ptr<float>(qy);
                    const cv::Vec3f* colour = exposure.ptr<cv::Vec3f>(qy);
                    const int row = (dy + centre) * taps.side + centre;
                    for (int dx = -r; dx <= r; ++dx) {
                        const int qx = std::clamp(x + dx, 0, cols - 1);
                        const int m = level[qx];
                        if (m == kNoLevel || std::max(std::abs(dx), std::abs(dy)) > m + 1) continue;
                        const float a = blend[qx];
                        const float w = (1.0f - a) * taps.square(m)[row + dx] +
                                        a * taps.square(m + 1)[row + dx];
                        sum[0] += w * colour[qx][0];
                        sum[1] += w * colour[qx][1];
                        sum[2] += w * colour[qx][2];
                        sum[3] += w;
                    }
                }
                out[x] = finishedNear(sum, exposureGain);
            }
        }
    });
}

void fillHidden(const cv::Mat& exposure, const cv::Mat& radius, cv::Mat& filled,
                cv::Mat& filledRadius) {
    exposure.copyTo(filled);
    radius.copyTo(filledRadius);
    // Level 1 of the pyramid straight from the pixels: the 2 x 2 sums of colour and radius
    // outside the near field, and the share of such pixels, as area averages.
    const cv::Size half((exposure.cols + 1) / 2, (exposure.rows + 1) / 2);
    std::vector<cv::Mat> premultiplied(1, cv::Mat(half, CV_32FC4)),
        weight(1, cv::Mat(half, CV_32FC1));
    std::vector<uchar> rowHoles(size_t(half.height), 0);
    cv::parallel_for_(cv::Range(0, half.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            cv::Vec4f* p = premultiplied[0].ptr<cv::Vec4f>(y);
            float* w = weight[0].ptr<float>(y);
            for (int x = 0; x < half.width; ++x) {
                cv::Vec4f sum;
                float count = 0.0f;
                for (int j = 2 * y; j < std::min(2 * y + 2, exposure.rows); ++j) {
                    const cv::Vec3f* c = exposure.ptr<cv::Vec3f>(j);
                    const float* r = radius.ptr<float>(j);
                    for (int i = 2 * x; i < std::min(2 * x + 2, exposure.cols); ++i) {
                        if (r[i] > kNearFieldRadius) {
                            rowHoles[size_t(y)] = 1;
                            continue;
                        }
                        sum += cv::Vec4f(c[i][0], c[i][1], c[i][2], r[i]);
                        count += 1.0f;
                    }
                }
                p[x] = sum * 0.25f;
                w[x] = count * 0.25f;
            }
        }
    });
    if (std::find(rowHoles.begin(), rowHoles.end(), 1) == rowHoles.end()) return;
    // Push: area averages of both, halving down to a few pixels.
    while (premultiplied.back().cols > 2 || premultiplied.back().rows > 2) {
        const cv::Size next((premultiplied.back().cols + 1) / 2,
                            (premultiplied.back().rows + 1) / 2);
        cv::Mat p, w;
        cv::resize(premultiplied.back(), p, next, 0, 0, cv::INTER_AREA);
        cv::resize(weight.back(), w, next, 0, 0, cv::INTER_AREA);
        premultiplied.push_back(p);
        weight.push_back(w);
    }
    // Pull: each level is its own average where it has one, and the coarser level's where not.
    cv::Mat value;
    for (size_t l = premultiplied.size(); l-- > 0;) {
        const cv::Mat& p = premultiplied[l];
        const cv::Mat& w = weight[l];
        cv::Mat coarser;
        if (!value.empty()) cv::resize(value, coarser, p.size(), 0, 0, cv::INTER_LINEAR);
        cv::Mat level(p.size(), CV_32FC4);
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
    // Level 0: the hidden pixels take level 1 enlarged bilinearly; the others keep their own.
    const auto sample = [&](float at, int size, int& first, int& second, float& weight) {
        const float pos = std::clamp(at * 0.5f - 0.25f, 0.0f, float(size - 1));
        first = static_cast<int>(pos);
        second = std::min(first + 1, size - 1);
        weight = pos - float(first);
    };
    cv::parallel_for_(cv::Range(0, exposure.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            if (!rowHoles[size_t(y / 2)]) continue;
            int y0, y1;
            float wy;
            sample(float(y), value.rows, y0, y1, wy);
            const cv::Vec4f* upper = value.ptr<cv::Vec4f>(y0);
            const cv::Vec4f* lower = value.ptr<cv::Vec4f>(y1);
            cv::Vec3f* c = filled.ptr<cv::Vec3f>(y);
            float* r = filledRadius.ptr<float>(y);
            for (int x = 0; x < exposure.cols; ++x) {
                if (r[x] <= kNearFieldRadius) continue;
                int x0, x1;
                float wx;
                sample(float(x), value.cols, x0, x1, wx);
                const cv::Vec4f v = (upper[x0] * (1.0f - wx) + upper[x1] * wx) * (1.0f - wy) +
                                    (lower[x0] * (1.0f - wx) + lower[x1] * wx) * wy;
                c[x] = cv::Vec3f(v[0], v[1], v[2]);
                r[x] = v[3];
            }
        }
    });
}

void gatherFarField(const cv::Mat& filled, const cv::Mat& filledRadius, const ApertureTaps& taps,
                    cv::Mat& far) {
    CV_Assert(filled.type() == CV_32FC3 && filledRadius.type() == CV_32FC1 &&
              filled.size() == filledRadius.size());
    Levels levels;
    makeLevels(
        filledRadius, taps.maxRadius, [](float) { return true; }, levels);
    const cv::Mat reach = tileReach(levels);
    far.create(filled.size(), CV_32FC3);
    const int rows = filled.rows, cols = filled.cols, centre = taps.maxRadius;
    const cv::Mat uniform = uniformTiles(filledRadius, [](float) { return true; });
    const TileKernels kernels(taps);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& band) {
        for (int y = band.start; y < band.end; ++y) {
            const uchar* tileRow = reach.ptr<uchar>(y / kReachTile);
            const int* uniformRow = uniform.ptr<int>(y / kReachTile);
            const float* ownRadius = filledRadius.ptr<float>(y);
            cv::Vec3f* out = far.ptr<cv::Vec3f>(y);
            for (int x = 0; x < cols; ++x) {
                const int step = uniformRow[x / kReachTile];
                if (step >= 0) {
                    const int k = kernels.reach[size_t(step)];
                    if (x >= k && y >= k && x + k < cols && y + k < rows) {
                        float sum[4];
                        convolveAt(filled, x, y, kernels.kernel(step), kernels.side, k, sum,
                                   kernels.sum[size_t(step)]);
                        out[x] = cv::Vec3f(sum[0] / sum[3], sum[1] / sum[3], sum[2] / sum[3]);
                        continue;
                    }
                }
                const int r = tileRow[x / kReachTile];
                const float s = ownRadius[x];
                const float own = std::fabs(s);
                const float ownReach = (own + 0.5f) * (own + 0.5f);
                float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                float behind[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (int dy = -r; dy <= r; ++dy) {
                    const int qy = std::clamp(y + dy, 0, rows - 1);
                    const uchar* level = levels.level.ptr<uchar>(qy);
                    const float* blend = levels.blend.ptr<float>(qy);
                    const float* sampleRadius = filledRadius.ptr<float>(qy);
                    const cv::Vec3f* colour = filled.ptr<cv::Vec3f>(qy);
                    const int row = (dy + centre) * taps.side + centre;
                    for (int dx = -r; dx <= r; ++dx) {
                        const int qx = std::clamp(x + dx, 0, cols - 1);
                        const int m = level[qx];
                        if (std::max(std::abs(dx), std::abs(dy)) > m + 1) continue;
                        const float a = blend[qx];
                        const float w = (1.0f - a) * taps.square(m)[row + dx] +
                                        a * taps.square(m + 1)[row + dx];
                        if (w <= 0.0f) continue;
                        const cv::Vec3f& c = colour[qx];
                        if (sampleRadius[qx] < s) {
                            behind[0] += w * c[0];
                            behind[1] += w * c[1];
                            behind[2] += w * c[2];
                            behind[3] += w;
                            if (float(dx * dx + dy * dy) > ownReach) continue;
                        }
                        sum[0] += w * c[0];
                        sum[1] += w * c[1];
                        sum[2] += w * c[2];
                        sum[3] += w;
                    }
                }
                const float* use = own < kInFocusRadius && behind[3] > kBehindCover ? behind : sum;
                if (use[3] > 0.0f) {
                    out[x] = cv::Vec3f(use[0] / use[3], use[1] / use[3], use[2] / use[3]);
                } else {
                    out[x] = filled.at<cv::Vec3f>(y, x);
                }
            }
        }
    });
}

void makeLayeredFields(const cv::Mat& exposure, const cv::Mat& radius, const ApertureTaps& taps,
                       double exposureGain, LayeredFields& fields) {
    nearReach(radius, taps, fields.reach);
    gatherNearField(exposure, radius, fields.reach, taps, exposureGain, fields.near);
    fillHidden(exposure, radius, fields.filled, fields.filledRadius);
    gatherFarField(fields.filled, fields.filledRadius, taps, fields.far);
}

void layeredSharpMask(const cv::Mat& coc, const cv::Mat& radius, cv::Mat& mask) {
    mask.create(coc.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, coc.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* c = coc.ptr<float>(y);
            const float* r = radius.ptr<float>(y);
            uchar* m = mask.ptr<uchar>(y);
            for (int x = 0; x < coc.cols; ++x) {
                m[x] = c[x] < kSharpCoc && r[x] <= kNearFieldRadius
                           ? static_cast<uchar>(
                                 static_cast<int>((kSharpCoc - c[x]) / kSharpCoc * 255.0))
                           : 0;
            }
        }
    });
}

}  // namespace zeb
