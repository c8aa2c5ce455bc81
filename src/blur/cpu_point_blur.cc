#include "blur/cpu_point_blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "blur/blur_frame.h"
#include "blur/blur_inputs.h"
#include "blur/cpu_blur_strips.h"
#include "blur/mask_table.h"
#include "blur/sharp_reach.h"
#include "utils/log.h"
#include "zeb/limits.h"

namespace zeb {
namespace {

using cv::v_float32;
using cv::v_int32;

constexpr int kLanes = v_float32::nlanes;
// Columns beyond the right frame, so that the last vector of a window row stays inside its plane.
constexpr int kVectorPad = kLanes;
// CoC differences are quantised in steps of 1 / kCocScale before they weight a neighbour (as the
// kernel's COC_SCALE); steps beyond kSimilaritySteps - 1 weigh as much as the last.
constexpr float kCocScale = 10.0f;
constexpr int kSimilaritySteps = 11;

// exp(-(d * d)) for the quantised CoC difference d.
struct SimilarityTable {
    float weight[kSimilaritySteps];
    SimilarityTable() {
        for (int d = 0; d < kSimilaritySteps; ++d) weight[d] = std::exp(-float(d * d));
    }
};
const SimilarityTable& similarity() {
    static const SimilarityTable table;
    return table;
}

// Sums over one window of the weighted colour (0 ... 2) and of the weights (3), for the upper and
// the lower average.
struct WindowSums {
    float upper[4];
    float lower[4];
};

// Accumulates the window whose top-left pixel is `first` in each plane. Near sharp regions
// (kGuarded) both weights are multiplied by the CoC similarity of the neighbour and summed;
// elsewhere the lower weights are the precomputed products and only the colour is summed.
template <bool kGuarded>
WindowSums windowSums(const float* const first[3], const float* firstCoc, size_t step,
                      const float* upperWeights, const float* lowerWeights, int stride, int side,
                      float c0) {
    v_float32 u0 = cv::vx_setzero_f32(), u1 = u0, u2 = u0, uw = u0;
    v_float32 l0 = u0, l1 = u0, l2 = u0, lw = u0;
    const v_float32 centre = cv::vx_setall_f32(c0);
    const v_float32 scale = cv::vx_setall_f32(kCocScale);
    const v_int32 firstStep = cv::vx_setzero_s32();
    const v_int32 lastStep = cv::vx_setall_s32(kSimilaritySteps - 1);
    const float* table = similarity().weight;
    for (int j = 0; j < side; ++j) {
        const size_t row = j * step;
        const float* upperRow = upperWeights + j * stride;
        const float* lowerRow = lowerWeights + j * stride;
        for (int i = 0; i < side; i += kLanes) {
            v_float32 u = cv::vx_load(upperRow + i);
            v_float32 l = cv::vx_load(lowerRow + i);
            if (kGuarded) {
                const v_float32 c = cv::vx_load(firstCoc + row + i);
                // Clamped on both sides as the kernel does: a NaN CoC truncates to INT_MIN.
                const v_int32 d = cv::v_max(
                    cv::v_min(cv::v_trunc(cv::v_abs(c - centre) * scale), lastStep), firstStep);
                const v_float32 e = cv::v_lut(table, d);
                u = u * e;
                l = l * e;
                uw += u;
                lw += l;
            }
            const v_float32 p0 = cv::vx_load(first[0] + row + i);
            const v_float32 p1 = cv::vx_load(first[1] + row + i);
            const v_float32 p2 = cv::vx_load(first[2] + row + i);
            u0 = cv::v_fma(u, p0, u0);
            u1 = cv::v_fma(u, p1, u1);
            u2 = cv::v_fma(u, p2, u2);
            l0 = cv::v_fma(l, p0, l0);
            l1 = cv::v_fma(l, p1, l1);
            l2 = cv::v_fma(l, p2, l2);
        }
    }
    return {
        {cv::v_reduce_sum(u0), cv::v_reduce_sum(u1), cv::v_reduce_sum(u2), cv::v_reduce_sum(uw)},
        {cv::v_reduce_sum(l0), cv::v_reduce_sum(l1), cv::v_reduce_sum(l2), cv::v_reduce_sum(lw)}};
}

// The source with the frame that cv::copyMakeBorder gives it: a view into a larger image takes
// up to kBlurFrame pixels of that image on each side, and the edges of what it took are replicated
// for the rest of the frame.
struct FramedSource {
    cv::Mat pixels;    // the source grown into its parent image
    cv::Point origin;  // where pixels(0, 0) lies in the bordered planes

    explicit FramedSource(const cv::Mat& source) {
        const GrownImage grown = growIntoFrame(source);
        pixels = grown.pixels;
        origin = grown.origin;
    }

    // Row `by` of the bordered planes.
    void copyRow(int by, cv::Mat planes[3]) const {
        const float* src = pixels.ptr<float>(std::clamp(by - origin.y, 0, pixels.rows - 1));
        float* dst[3] = {planes[0].ptr<float>(by), planes[1].ptr<float>(by),
                         planes[2].ptr<float>(by)};
        const int width = planes[0].cols;
        for (int bx = 0; bx < width; ++bx) {
            const float* pixel = src + 3 * std::clamp(bx - origin.x, 0, pixels.cols - 1);
            dst[0][bx] = pixel[0];
            dst[1][bx] = pixel[1];
            dst[2][bx] = pixel[2];
        }
    }
};

}  // namespace

void CpuPointBlur::prepareWindows(const std::vector<cv::Mat>& masks, int maxBlurRadius) {
    packMaskTable(masks, m_maskTable);
    // Element i of table row k is the weight at row i / (2k + 1), column i % (2k + 1).
    const auto weight = [&](int k, int row, int col) {
        return m_maskTable.ptr<float>(k)[3 * (row * (2 * k + 1) + col)];
    };
    m_windows.assign(maxBlurRadius + 2, Window());
    for (int r = 1; r <= maxBlurRadius + 1; ++r) {
        Window& w = m_windows[r];
        const int side = 2 * r + 1;
        w.stride = (side + kLanes - 1) / kLanes * kLanes;
        w.upper.assign(size_t(side) * w.stride, 0.0f);
        w.lower.assign(w.upper.size(), 0.0f);
        w.lowerTimesUpper.assign(w.upper.size(), 0.0f);
        w.lowerTimesUpperSum = 0.0f;
        for (int j = 0; j < side; ++j) {
            for (int i = 0; i < side; ++i) {
                const size_t at = size_t(j) * w.stride + i;
                w.upper[at] = weight(r, j, i);
                if (j == 0 || i == 0 || j == side - 1 || i == side - 1) continue;
                w.lower[at] = weight(r - 1, j - 1, i - 1);
                w.lowerTimesUpper[at] = w.lower[at] * w.upper[at];
                w.lowerTimesUpperSum += w.lowerTimesUpper[at];
            }
        }
    }
}

void CpuPointBlur::blurPixel(int x, int y, int maxBlurRadius, float* dst) const {
    const int by = y + kBlurFrame;
    const int levels = maxBlurRadius + 2;
    const size_t step = m_planes[0].step1();
    const int bx = x + kBlurFrame;
    const int m = m_radius.ptr<uchar>(by)[bx];
    const int r = m + 1;
    const int side = 2 * r + 1;
    const Window& w = m_windows[r];
    const float c0 = m_coc.ptr<float>(by)[bx];
    const size_t first = size_t(by - r) * step + size_t(bx - r);
    const float* planes[3] = {m_planes[0].ptr<float>() + first, m_planes[1].ptr<float>() + first,
                              m_planes[2].ptr<float>() + first};
    const float* coc = m_coc.ptr<float>() + first;
    // Edge guard: a pixel of radius <= 1 lies within the window.
    const bool guarded = m_reach.ptr<uchar>(by)[bx] + r >= levels;
    WindowSums sums;
    float upperSum = 1.0f;  // without the guard the upper weights are the plain mask
    float lowerSum = w.lowerTimesUpperSum;
    if (guarded) {
        sums =
            windowSums<true>(planes, coc, step, w.upper.data(), w.lower.data(), w.stride, side, c0);
        upperSum = sums.upper[3];
        lowerSum = sums.lower[3];
    } else {
        sums = windowSums<false>(planes, coc, step, w.upper.data(), w.lowerTimesUpper.data(),
                                 w.stride, side, c0);
    }
    const float alpha = c0 * maxBlurRadius - m;
    for (int c = 0; c < 3; ++c) {
        const float upper = sums.upper[c] / upperSum;
        const float lower = sums.lower[c] / lowerSum;
        dst[c] = (1.0f - alpha) * lower + alpha * upper;
    }
}

void CpuPointBlur::blurRow(int y, int maxBlurRadius, cv::Mat& out) const {
    const int by = y + kBlurFrame;
    const uchar* radiusRow = m_radius.ptr<uchar>(by) + kBlurFrame;
    float* dst = out.ptr<float>(y);
    const StripPlanes planes{
        {m_planes[0].ptr<float>(), m_planes[1].ptr<float>(), m_planes[2].ptr<float>()},
        m_coc.ptr<float>(),
        m_reach.ptr<uchar>(),
        m_planes[0].step1(),
        maxBlurRadius + 2,
        maxBlurRadius};
    // Strips of neighbours of one radius, the widest first (two vectors), then narrower ones,
    // then pixels alone where the radius changes within four.
    const int widest = 2 * widestStrip();
    int x = 0;
    while (x < out.cols) {
        const int m = radiusRow[x];
        int run = 1;
        while (run < widest && x + run < out.cols && radiusRow[x + run] == m) ++run;
        int lanes = widest;
        while (lanes > run) lanes /= 2;
        if (lanes >= 4) {
            const Window& w = m_windows[m + 1];
            const StripWindow window{w.upper.data(), w.lower.data(), w.lowerTimesUpper.data(),
                                     w.stride, w.lowerTimesUpperSum};
            blurStrip(lanes, planes, window, m, x + kBlurFrame, by, dst + 3 * x);
            x += lanes;
            continue;
        }
        for (int end = x + run; x < end; ++x) blurPixel(x, y, maxBlurRadius, dst + 3 * x);
    }
}

void CpuPointBlur::init(int width, int height) {
    setCapacity(0, 0);
    allocate(0);
    m_sizedForScene = false;
    if (width <= 0 || height <= 0) return;
    // The capacity rule admits (w + 2F) * (h + 2F) <= W * H / 3 framed pixels; the vector pad
    // adds kVectorPad columns to each of at most that many / (1 + 2F) rows.
    const uint64_t framed = uint64_t(width) * uint64_t(height) / 3;
    allocate(framed + uint64_t(kVectorPad) * (framed / (1 + 2 * kBlurFrame) + 1));
    setCapacity(width, height);
}

void CpuPointBlur::allocate(uint64_t elements) {
    for (cv::Mat* view : {&m_planes[0], &m_planes[1], &m_planes[2], &m_coc, &m_radius, &m_sharp,
                          &m_reach}) {
        view->release();
    }
    m_store.reset();
    m_elements = 0;
    if (elements == 0) return;
    // Whole cache lines of floats per region.
    const uint64_t rounded = (elements + 15) / 16 * 16;
    const uint64_t perElement = kFloatBuffers * sizeof(float) + kByteBuffers;
    if (rounded > uint64_t(PTRDIFF_MAX) / perElement) throw std::bad_alloc();
    m_store.reset(new uchar[size_t(rounded * perElement)]);
    m_elements = size_t(rounded);
}

bool CpuPointBlur::fitBuffers(cv::Size framed) {
    const uint64_t pixels = uint64_t(framed.area());
    if (m_sizedForScene && pixels <= m_elements) return true;
    m_sizedForScene = true;
    try {
        allocate(pixels);
    } catch (const std::bad_alloc&) {
        allocate(0);
        ZEB_LOGE(kTagLibs, "Can not make the CPU engine's buffers for %d x %d framed pixels",
                 framed.width, framed.height);
        return false;
    }
    return true;
}

cv::Mat CpuPointBlur::buffer(Buffer which, cv::Size size) {
    CV_Assert(m_store != nullptr && size_t(size.area()) <= m_elements);
    if (which < kFloatBuffers) {
        return cv::Mat(size, CV_32FC1, m_store.get() + size_t(which) * m_elements * sizeof(float));
    }
    const size_t offset =
        kFloatBuffers * m_elements * sizeof(float) + size_t(which - kFloatBuffers) * m_elements;
    return cv::Mat(size, CV_8UC1, m_store.get() + offset);
}

zeb_status CpuPointBlur::loadScene(const cv::Mat& source, const std::vector<cv::Mat>& masks,
                                   int largestRadius) {
    const cv::Size framed(source.cols + 2 * kBlurFrame + kVectorPad, source.rows + 2 * kBlurFrame);
    if (!fitBuffers(framed)) return ZEB_ERROR_OUT_OF_MEMORY;
    for (int c = 0; c < 3; ++c) m_planes[c] = buffer(Buffer(kBlue + c), framed);
    const FramedSource frame(source);
    cv::parallel_for_(cv::Range(0, framed.height), [&](const cv::Range& rows) {
        for (int by = rows.start; by < rows.end; ++by) frame.copyRow(by, m_planes);
    });
    prepareWindows(masks, largestRadius);
    return ZEB_OK;
}

zeb_status CpuPointBlur::blurScene(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result) {
    // The framed maps in their own buffers: each call below keeps a buffer of its size and type.
    const cv::Size framed(coc.cols + 2 * kBlurFrame + kVectorPad, coc.rows + 2 * kBlurFrame);
    m_coc = buffer(kCoc, framed);
    m_radius = buffer(kRadius, framed);
    m_sharp = buffer(kSharp, framed);
    m_reach = buffer(kReach, framed);
    frameImage(coc, m_coc, kVectorPad);
    if (!radiusMap(m_coc, maxBlurRadius, m_radius)) return ZEB_ERROR_INVALID_ARGUMENT;

    // Reach of the sharp region: the squares of radius d = 0 ... R + 1 that hold a pixel of
    // radius <= 1.
    sharpReach(m_radius, maxBlurRadius + 2, m_sharp, m_reach);

    result.create(coc.size(), CV_32FC3);
    cv::parallel_for_(cv::Range(0, result.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) blurRow(y, maxBlurRadius, result);
    });
    return ZEB_OK;
}

}  // namespace zeb
