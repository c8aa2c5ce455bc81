#include "engine/sharp_blend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "blur/sharp_mask.h"
#include "utils/row_bands.h"
#include "utils/vector_clones.h"

namespace zeb {
namespace {

// Rows of a band of the sharp mask.
constexpr int kMaskBandRows = 32;

// Sixteen pixels of BGR samples: three vectors of sixteen samples each.
constexpr int kGroup = 16;
typedef float Floats __attribute__((vector_size(4 * kGroup)));
typedef int32_t Ints __attribute__((vector_size(4 * kGroup)));

// The weights of sixteen pixels spread over their 48 samples: lane i of part p takes pixel
// (16 p + i) / 3.
#if defined(__clang__)
#define ZEB_SPREAD(v, ...) __builtin_shufflevector(v, v, __VA_ARGS__)
#else
#define ZEB_SPREAD(v, ...) __builtin_shuffle(v, Ints{__VA_ARGS__})
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define ZEB_BLEND_AVX2 1
#endif

#ifdef ZEB_BLEND_AVX2
// Eight samples as floats.
__attribute__((target("avx2"))) inline __m256 floats(const uchar* p) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Groups x, x + 16, ... up to `end` of a run, weighted by their mask values, on hosts with AVX2:
// the operations of mixSample on eight samples at a time, the weights made in the vectors, with
// the widenings, the spread of the weights and the narrowing as explicit shuffles (the
// compiler's own for 48 samples are slow).
__attribute__((target("avx2"))) void blendGroupsAvx2(const uchar* __restrict src,
                                                     uchar* __restrict dst,
                                                     const uchar* __restrict mask, int x, int end) {
    // Vector k of a group's 48 samples takes the weights of pixels (8 k + i) / 3.
    const __m256i spread[3] = {_mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2),
                               _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5),
                               _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7)};
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256 one = _mm256_set1_ps(1.0f);
    for (; x < end; x += kGroup) {
        uchar* out = dst + 3 * size_t(x);
        const uchar* in = src + 3 * size_t(x);
        __m256i levels[6];
        for (int half = 0; half < 2; ++half) {
            // sqrt(m / 255), correctly rounded as the scalar operations are.
            const __m256 w =
                _mm256_sqrt_ps(_mm256_div_ps(floats(mask + x + 8 * half), _mm256_set1_ps(255.0f)));
            for (int k = 0; k < 3; ++k) {
                const int v = 3 * half + k;
                const __m256 sw = _mm256_permutevar8x32_ps(w, spread[k]);
                const __m256 value =
                    _mm256_add_ps(_mm256_mul_ps(floats(in + 8 * v), sw),
                                  _mm256_mul_ps(floats(out + 8 * v), _mm256_sub_ps(one, sw)));
                levels[v] = _mm256_cvttps_epi32(value);
            }
        }
        const __m256i first = _mm256_packus_epi16(_mm256_packus_epi32(levels[0], levels[1]),
                                                  _mm256_packus_epi32(levels[2], levels[3]));
        const __m256i last = _mm256_packus_epi32(levels[4], levels[5]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_permutevar8x32_epi32(first, order));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                         _mm256_castsi256_si128(
                             _mm256_permutevar8x32_epi32(_mm256_packus_epi16(last, last), order)));
    }
}

bool hostHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool blendsInAvx2() {
    static const bool has = hostHasAvx2();
    return has;
}
#endif

__attribute__((always_inline)) inline uchar mixSample(uchar src, uchar dst, float w) {
    const float value = static_cast<float>(src) * w + static_cast<float>(dst) * (1.0f - w);
    return static_cast<uchar>(static_cast<int>(value));
}

// A row sixteen pixels at a time: a group whose mask is all 0 (weight 0) keeps the blurred pixels
// and one all 255 (weight 1) takes the source's, exactly as the arithmetic would; a run of other
// groups is blended whole, its 0 and 255 pixels included, which that arithmetic leaves exact too.
// The weight is sqrt(b) for b = m / 255 (b = 0 keeps the blurred pixel: source * 0 + blurred * 1
// is the blurred value itself); the single-precision square root of m / 255 is the value of the
// double-precision one rounded to float for every m, and a run's are vector instructions.
// `pixelWeights` has room for `cols` floats.
ZEB_VECTOR_CLONES void blendRow(const uchar* __restrict src, const uchar* __restrict mask,
                                uchar* __restrict dst, int cols, float* __restrict pixelWeights) {
    int x = 0;
    while (x + kGroup <= cols) {
        uint64_t low, high;
        std::memcpy(&low, mask + x, sizeof low);
        std::memcpy(&high, mask + x + 8, sizeof high);
        if ((low | high) == 0) {
            x += kGroup;
            continue;
        }
        if ((low & high) == ~uint64_t(0)) {
            std::memcpy(dst + 3 * size_t(x), src + 3 * size_t(x), 3 * kGroup);
            x += kGroup;
            continue;
        }
        // A run of groups to blend, their weights first.
        int end = x + kGroup;
        while (end + kGroup <= cols) {
            std::memcpy(&low, mask + end, sizeof low);
            std::memcpy(&high, mask + end + 8, sizeof high);
            if ((low | high) == 0 || (low & high) == ~uint64_t(0)) break;
            end += kGroup;
        }
#ifdef ZEB_BLEND_AVX2
        if (blendsInAvx2()) {
            blendGroupsAvx2(src, dst, mask, x, end);
            x = end;
            continue;
        }
#endif
        for (int k = x; k < end; ++k) {
            pixelWeights[k] = std::sqrt(static_cast<float>(mask[k]) / 255.0f);
        }
        for (; x < end; x += kGroup) {
            const size_t at = 3 * size_t(x);
            Floats w;
            std::memcpy(&w, pixelWeights + x, sizeof w);
            const Floats spread[3] = {
                ZEB_SPREAD(w, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5),
                ZEB_SPREAD(w, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10),
                ZEB_SPREAD(w, 10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)};
            alignas(64) float sampleWeights[3 * kGroup];
            std::memcpy(sampleWeights, spread, sizeof sampleWeights);
            for (int i = 0; i < 3 * kGroup; ++i) {
                dst[at + i] = mixSample(src[at + i], dst[at + i], sampleWeights[i]);
            }
        }
    }
    for (; x < cols; ++x) {
        const float w = std::sqrt(static_cast<float>(mask[x]) / 255.0f);
        for (int c = 0; c < 3; ++c) dst[3 * x + c] = mixSample(src[3 * x + c], dst[3 * x + c], w);
    }
}

// The mask values of a row of CoC values.
ZEB_VECTOR_CLONES void maskValues(const float* __restrict coc, uchar* __restrict mask, int cols) {
    for (int x = 0; x < cols; ++x) mask[x] = sharpMaskValue(coc[x]);
}

}  // namespace

void makeSharpMask(const cv::Mat& coc, cv::Mat& mask) {
    CV_Assert(coc.type() == CV_32FC1 && coc.isContinuous());
    mask.create(coc.size(), CV_8UC1);
    const int rows = coc.rows, cols = coc.cols;
    const cv::Mat kernel = cv::Mat::ones(3, 3, CV_8U);
    // One pass: each band makes the values of its rows and two more on each side, erodes its rows
    // and one more on each side, and smooths its own, so no step waits for the whole mask. The
    // erosion of rows inside their band's values reads the rows around them as the whole-image
    // call does. The 8-bit Gaussian gives the bytes of the whole-image call only on an image of
    // its own (on a part of a larger one it takes another, rounding path), so it smooths the
    // eroded rows as one; their outer rows, bordered there, are not kept.
    forEachRowBand(rows, kMaskBandRows, [&](int first, int end) {
        const int v0 = std::max(0, first - 2), v1 = std::min(rows, end + 2);
        const int e0 = std::max(0, first - 1), e1 = std::min(rows, end + 1);
        cv::Mat values(v1 - v0, cols, CV_8UC1);
        for (int y = v0; y < v1; ++y)
            maskValues(coc.ptr<float>(y), values.ptr<uchar>(y - v0), cols);
        cv::Mat eroded, smooth;
        cv::erode(values.rowRange(e0 - v0, e1 - v0), eroded, kernel, cv::Point(-1, -1), 1,
                  cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
        cv::GaussianBlur(eroded, smooth, cv::Size(3, 3), 0.5, 0.0, cv::BORDER_DEFAULT);
        smooth.rowRange(first - e0, end - e0).copyTo(mask.rowRange(first, end));
    });
}

void checkInputs(const cv::Mat& source, const cv::Mat& mask, const cv::Mat& blurred) {
    CV_Assert(source.type() == CV_8UC3 && blurred.type() == CV_8UC3 && mask.type() == CV_8UC1);
    CV_Assert(source.size() == mask.size() && blurred.size() == mask.size());
}

void blendSharpRows(const cv::Mat& source, const cv::Mat& mask, cv::Mat& blurred, int firstRow,
                    int endRow) {
    checkInputs(source, mask, blurred);
    std::vector<float> rowWeights(static_cast<size_t>(mask.cols));
    for (int y = firstRow; y < endRow; ++y) {
        blendRow(source.ptr<uchar>(y), mask.ptr<uchar>(y), blurred.ptr<uchar>(y), mask.cols,
                 rowWeights.data());
    }
}

void blendSharpRow(const uchar* source, const uchar* mask, uchar* blurred, int cols,
                   float* rowWeights) {
    blendRow(source, mask, blurred, cols, rowWeights);
}

void blendSharpSource(const cv::Mat& source, const cv::Mat& mask, cv::Mat& blurred) {
    checkInputs(source, mask, blurred);
    cv::parallel_for_(cv::Range(0, mask.rows), [&](const cv::Range& rows) {
        blendSharpRows(source, mask, blurred, rows.start, rows.end);
    });
}

void BlendScratch::prepare(int cols, int bandRows) {
    maskRow.resize(size_t(cols));
    weights.resize(size_t(cols) * 3);
    if (bandRows > 0) band.create(bandRows, cols, CV_8UC3);
}

}  // namespace zeb
