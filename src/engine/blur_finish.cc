#include "engine/blur_finish.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "utils/row_bands.h"
#include "utils/vector_clones.h"

namespace zeb {
namespace {

constexpr int kBandRows = 16;

constexpr int kLanes = 16;
typedef float Floats __attribute__((vector_size(4 * kLanes)));
typedef int32_t Ints __attribute__((vector_size(4 * kLanes)));

// The natural logarithm of every lane, within about an ulp: x = m 2^e with m in [sqrt(1/2),
// sqrt(2)), log(m) by a polynomial in m - 1 (Cephes' logf). A lane at or below FLT_MIN (never a
// blurred exposure, which is at least 1) takes log(FLT_MIN). In place, times `scale`.
__attribute__((always_inline)) inline void scaledLog(Floats& x, float scale) {
    const Ints positive = x > FLT_MIN;
    const Ints bits = ((Ints)x & positive) | ((Ints{} + 0x00800000) & ~positive);
    Ints e = ((bits >> 23) & 0xff) - 126;
    Floats m = (Floats)((bits & 0x007fffff) | 0x3f000000);
    const Ints below = m < 0.707106781186547524f;
    e += below;
    m = m + (Floats)((Ints)m & below) - 1.0f;
    const Floats z = m * m;
    Floats y = 7.0376836292e-2f * m - 1.1514610310e-1f;
    y = y * m + 1.1676998740e-1f;
    y = y * m - 1.2420140846e-1f;
    y = y * m + 1.4249322787e-1f;
    y = y * m - 1.6668057665e-1f;
    y = y * m + 2.0000714765e-1f;
    y = y * m - 2.4999993993e-1f;
    y = y * m + 3.3333331174e-1f;
    y = y * m * z;
    const Floats fe = __builtin_convertvector(e, Floats);
    y = y + fe * -2.12194440e-4f;
    y = y - 0.5f * z;
    x = (m + y + fe * 0.693359375f) * scale;
}

// `n` samples back from the exposure domain: log(x) * scale.
ZEB_VECTOR_CLONES void logRow(const float* __restrict src, float* __restrict dst, int n,
                              float scale) {
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        Floats x;
        std::memcpy(&x, src + i, sizeof x);
        scaledLog(x, scale);
        std::memcpy(dst + i, &x, sizeof x);
    }
    if (i < n) {
        // The tail through the same lanes.
        Floats x = Floats{} + 1.0f;
        std::memcpy(&x, src + i, sizeof(float) * size_t(n - i));
        scaledLog(x, scale);
        std::memcpy(dst + i, &x, sizeof(float) * size_t(n - i));
    }
}

// The row pass of the Gaussian over `n` samples of BGR pixels: `padded` holds the row with one
// reflected pixel before and after it, and room for a whole vector past them.
ZEB_VECTOR_CLONES void rowPass(const float* __restrict padded, float* __restrict out, int n,
                               float centre, float side) {
    for (int i = 0; i < n; i += kLanes) {
        Floats left, middle, right;
        std::memcpy(&left, padded + i, sizeof left);
        std::memcpy(&middle, padded + i + 3, sizeof middle);
        std::memcpy(&right, padded + i + 6, sizeof right);
        const Floats v = centre * middle + side * (left + right);
        std::memcpy(out + i, &v, sizeof v);
    }
}

// The column pass over three row passes (each with room for a whole vector past its `n`
// samples), rounded to the nearest level: ties to even, as cvRound under the default rounding
// mode. `levels` has room for the whole vectors.
ZEB_VECTOR_CLONES void columnPass(const float* __restrict above, const float* __restrict row,
                                  const float* __restrict below, int32_t* __restrict levels,
                                  uchar* __restrict out, int n, float centre, float side) {
    const Floats low = Floats{} + 0.0f, high = Floats{} + 255.0f;
    for (int i = 0; i < n; i += kLanes) {
        Floats up, v, down;
        std::memcpy(&up, above + i, sizeof up);
        std::memcpy(&v, row + i, sizeof v);
        std::memcpy(&down, below + i, sizeof down);
        v = centre * v + side * (up + down);
        // Within 0 ... 255 (NaN takes 0), then rounded.
        const Ints inRange = v > low;
        v = (Floats)((Ints)v & inRange);
        const Ints over = v > high;
        v = (Floats)(((Ints)v & ~over) | ((Ints)high & over));
        v = (v + 12582912.0f) - 12582912.0f;
        const Ints level = __builtin_convertvector(v, Ints);
        std::memcpy(levels + i, &level, sizeof level);
    }
    for (int i = 0; i < n; ++i) out[i] = static_cast<uchar>(levels[i]);
}

// Index i of n reflected about the ends, the ends themselves not repeated (the Gaussian's
// BORDER_DEFAULT).
int reflected(int i, int n) { return cv::borderInterpolate(i, n, cv::BORDER_REFLECT_101); }

}  // namespace

void finishBlur(const cv::Mat& blurred, double exposureGain, cv::Mat& result) {
    CV_Assert(blurred.type() == CV_32FC3);
    const int rows = blurred.rows, cols = blurred.cols, n = 3 * cols;
    result.create(blurred.size(), CV_8UC3);
    const cv::Mat kernel = cv::getGaussianKernel(3, 0.7, CV_32F);
    const float side = kernel.at<float>(0), centre = kernel.at<float>(1);
    const bool inLog = exposureGain > 0;
    const float scale = static_cast<float>(255.0 / exposureGain);
    const int before = 3 * reflected(-1, cols), after = 3 * reflected(cols, cols);
    forEachRowBand(rows, kBandRows, [&](int first, int end) {
        // One padded row of values and the row passes of three rows in turn, each with room for
        // a whole vector past its end.
        const size_t room = size_t(n + 6 + kLanes);
        std::vector<float> scratch(4 * room);
        std::vector<int32_t> levels(room);
        float* padded = scratch.data();
        float* passes[3] = {padded + room, padded + 2 * room, padded + 3 * room};
        const auto pass = [&](int row, float* out) {
            const float* src = blurred.ptr<float>(reflected(row, rows));
            if (inLog) {
                logRow(src, padded + 3, n, scale);
            } else {
                std::memcpy(padded + 3, src, sizeof(float) * size_t(n));
            }
            std::memcpy(padded, padded + 3 + before, 3 * sizeof(float));
            std::memcpy(padded + 3 + n, padded + 3 + after, 3 * sizeof(float));
            rowPass(padded, out, n, centre, side);
        };
        pass(first - 1, passes[0]);
        pass(first, passes[1]);
        for (int y = first; y < end; ++y) {
            pass(y + 1, passes[2]);
            columnPass(passes[0], passes[1], passes[2], levels.data(), result.ptr<uchar>(y), n,
                       centre, side);
            std::swap(passes[0], passes[1]);
            std::swap(passes[1], passes[2]);
        }
    });
}

}  // namespace zeb
