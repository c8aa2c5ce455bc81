#include "pixels/bt601_rows.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#define ZEB_BT601_X86 1
#include <immintrin.h>
#endif

namespace zeb {
namespace {

#ifdef ZEB_BT601_X86
// OpenCV's coefficients of R, G and B for Y, U (Cb) and V (Cr), in units of 2^-20. Every sum
// stays within a signed 32-bit integer, and Y within 16 ... 235.
constexpr int kShift = 20;
constexpr int kRound = 1 << (kShift - 1);
constexpr int kRy = 269484, kGy = 528482, kBy = 102760;
constexpr int kRu = -155188, kGu = -305135, kBu = 460324;
constexpr int kRv = kBu, kGv = -385875, kBv = -74448;
constexpr int kLumaAdd = kRound + (16 << kShift);
constexpr int kChromaAdd = kRound + (128 << kShift);

uint8_t luma(const uint8_t* bgr) {
    return static_cast<uint8_t>((kRy * bgr[2] + kGy * bgr[1] + kBy * bgr[0] + kLumaAdd) >> kShift);
}

uint8_t toByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Pixels x ... cols - 1 of a pair of rows, x even.
void rowPairFrom(int x, const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1,
                 uint8_t* u, uint8_t* v, int step, int cols) {
    for (; x < cols; x += 2) {
        y0[x] = luma(top + 3 * x);
        y0[x + 1] = luma(top + 3 * x + 3);
        y1[x] = luma(bottom + 3 * x);
        y1[x + 1] = luma(bottom + 3 * x + 3);
        const uint8_t* p = top + 3 * x;
        const int b = p[0], g = p[1], r = p[2];
        u[step * (x / 2)] = toByte((kRu * r + kGu * g + kBu * b + kChromaAdd) >> kShift);
        v[step * (x / 2)] = toByte((kRv * r + kGv * g + kBv * b + kChromaAdd) >> kShift);
    }
}

#define ZEB_AVX2 __attribute__((target("avx2")))

// Eight pixels, one per 32-bit lane.
struct Pixels8 {
    __m256i b, g, r;
};

// The bytes of 32-bit lanes: in each 128-bit half, channel `c` of four pixels of 3 bytes.
ZEB_AVX2 inline __m256i channelPicker(int c) {
    return _mm256_setr_epi8(char(c), -1, -1, -1, char(c + 3), -1, -1, -1, char(c + 6), -1, -1, -1,
                            char(c + 9), -1, -1, -1, char(c), -1, -1, -1, char(c + 3), -1, -1, -1,
                            char(c + 6), -1, -1, -1, char(c + 9), -1, -1, -1);
}

// Pixels p ... p + 7 of a BGR row; reads 4 bytes past the last.
ZEB_AVX2 inline Pixels8 load8(const uint8_t* p) {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    return {_mm256_shuffle_epi8(bytes, channelPicker(0)),
            _mm256_shuffle_epi8(bytes, channelPicker(1)),
            _mm256_shuffle_epi8(bytes, channelPicker(2))};
}

// (cb * b + cg * g + cr * r + add) >> 20 in every lane.
ZEB_AVX2 inline __m256i weigh(const Pixels8& p, int cb, int cg, int cr, int add) {
    __m256i sum = _mm256_mullo_epi32(p.b, _mm256_set1_epi32(cb));
    sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(p.g, _mm256_set1_epi32(cg)));
    sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(p.r, _mm256_set1_epi32(cr)));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(add)), kShift);
}

// The 32 lanes of a, b, c and d, in that order, as saturated bytes.
ZEB_AVX2 inline __m256i packBytes(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

ZEB_AVX2 inline __m256i lumaOf(const Pixels8& p) { return weigh(p, kBy, kGy, kRy, kLumaAdd); }

ZEB_AVX2 inline __m256i evenLanes(__m256i a, __m256i b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// The pixels of even index of p and q (pixels 0 ... 7 and 8 ... 15): the lanes hold pixels
// 0, 2, 8, 10, 4, 6, 12, 14.
ZEB_AVX2 inline Pixels8 evens(const Pixels8& p, const Pixels8& q) {
    return {evenLanes(p.b, q.b), evenLanes(p.g, q.g), evenLanes(p.r, q.r)};
}

// U and V of the lanes of `evens`, each back in pixel order.
ZEB_AVX2 inline void chromaOf(const Pixels8& e, __m256i& u, __m256i& v) {
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    u = _mm256_permutevar8x32_epi32(weigh(e, kBu, kGu, kRu, kChromaAdd), order);
    v = _mm256_permutevar8x32_epi32(weigh(e, kBv, kGv, kRv, kChromaAdd), order);
}

// 16 chroma samples (32-bit lanes, in order) interleaved: low byte from `first`.
ZEB_AVX2 inline __m256i interleave(__m256i first0, __m256i first1, __m256i second0,
                                   __m256i second1) {
    const __m256i w0 = _mm256_or_si256(first0, _mm256_slli_epi32(second0, 8));
    const __m256i w1 = _mm256_or_si256(first1, _mm256_slli_epi32(second1, 8));
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(w0, w1), _MM_SHUFFLE(3, 1, 2, 0));
}

ZEB_AVX2 void rowPairAvx2(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1,
                          uint8_t* u, uint8_t* v, int step, int cols) {
    int x = 0;
    // A group of 32 pixels reads 4 bytes past its end.
    for (; x + 34 <= cols; x += 32) {
        const uint8_t* t = top + 3 * x;
        const uint8_t* b = bottom + 3 * x;
        const Pixels8 t0 = load8(t), t1 = load8(t + 24), t2 = load8(t + 48), t3 = load8(t + 72);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x),
                            packBytes(lumaOf(t0), lumaOf(t1), lumaOf(t2), lumaOf(t3)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x),
                            packBytes(lumaOf(load8(b)), lumaOf(load8(b + 24)),
                                      lumaOf(load8(b + 48)), lumaOf(load8(b + 72))));
        __m256i u0, v0, u1, v1;
        chromaOf(evens(t0, t1), u0, v0);
        chromaOf(evens(t2, t3), u1, v1);
        const int c = x / 2;
        if (step == 1) {
            const __m256i uv = packBytes(u0, u1, v0, v1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u + c), _mm256_castsi256_si128(uv));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + c), _mm256_extracti128_si256(uv, 1));
        } else if (u < v) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + 2 * c), interleave(u0, u1, v0, v1));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + 2 * c), interleave(v0, v1, u0, u1));
        }
    }
    rowPairFrom(x, top, bottom, y0, y1, u, v, step, cols);
}

bool hostHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

bool hasBt601Rows() {
#ifdef ZEB_BT601_X86
    static const bool has = hostHasAvx2();
    return has;
#else
    return false;
#endif
}

void bt601Rows(const cv::Mat& rows, const Bt601Planes& p) {
    CV_Assert(rows.type() == CV_8UC3 && rows.rows % 2 == 0 && rows.cols % 2 == 0 &&
              (p.step == 1 || p.step == 2) && hasBt601Rows());
#ifdef ZEB_BT601_X86
    for (int r = 0; r < rows.rows; r += 2) {
        const size_t c = size_t(r / 2);
        rowPairAvx2(rows.ptr(r), rows.ptr(r + 1), p.y + size_t(r) * size_t(p.yStride),
                    p.y + size_t(r + 1) * size_t(p.yStride), p.u + c * size_t(p.uStride),
                    p.v + c * size_t(p.vStride), p.step, rows.cols);
    }
#endif
}

}  // namespace zeb
