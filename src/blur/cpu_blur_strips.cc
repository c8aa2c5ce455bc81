#include "blur/cpu_blur_strips.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define ZEB_STRIP_X86 1
#endif
// GCC permutes a vector by a vector of indices; clang has no such builtin, and its builds (the
// fuzz targets) look the weights up lane by lane.
#if defined(__GNUC__) && !defined(__clang__)
#define ZEB_VARIABLE_PERMUTE 1
#else
#define ZEB_VARIABLE_PERMUTE 0
#endif

namespace zeb {
namespace {

// CoC differences are quantised in steps of 1 / kCocScale before they weight a neighbour (as the
// kernel's COC_SCALE); steps beyond kLastStep weigh as much as the last.
constexpr float kCocScale = 10.0f;
constexpr int kLastStep = 10;

// exp(-(d * d)) for the quantised CoC difference d, as the per-pixel path computes it, with room
// for one 16-lane vector.
struct SimilarityTable {
    alignas(64) float weight[16];
    SimilarityTable() {
        for (int d = 0; d < 16; ++d) weight[d] = std::exp(-float(d * d));
    }
};
const SimilarityTable kSimilarity;

template <int kLanes>
struct Lanes {
    typedef float F __attribute__((vector_size(4 * kLanes)));
    typedef int32_t I __attribute__((vector_size(4 * kLanes)));
};

// The strips' lambdas, inlined into the function whose target their vectors need.
#define ZEB_INLINE __attribute__((always_inline))

#define ZEB_LOAD(type, pointer)                 \
    ({                                          \
        type v_;                                \
        std::memcpy(&v_, (pointer), sizeof v_); \
        v_;                                     \
    })

// Keeps a, b and c in registers: a compiler would otherwise read them from memory again for each
// multiply-add that uses them, twice the loads of one. (clang checks the operands' size against
// the file's baseline and not the function's target: its builds leave the choice to it. GCC's
// address sanitizer keeps such values in memory, where the constraint cannot hold.)
#if defined(__SANITIZE_ADDRESS__)
#define ZEB_IN_REGISTER(a, b, c) ((void)0)
#elif defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define ZEB_IN_REGISTER(a, b, c) asm("" : "+v"(a), "+v"(b), "+v"(c))
#elif defined(__GNUC__) && !defined(__clang__) && defined(__aarch64__)
#define ZEB_IN_REGISTER(a, b, c) asm("" : "+w"(a), "+w"(b), "+w"(c))
#else
#define ZEB_IN_REGISTER(a, b, c) ((void)0)
#endif

// The sums of one vector of kLanes pixels: colour (0 ... 2) and weights, upper and lower.
template <typename F>
struct StripSums {
    F u0, u1, u2, uw, l0, l1, l2, lw;
};

// The strip of kVectors x kLanes pixels from (bx, by): the sums of each lane take the taps in the
// order of the kernel's strips (row by row, left to right), weights as the per-pixel path gives
// them. Each tap adds to one sum of each vector, so that several vectors side by side keep the
// multiply-adds in flight while each lane's sums keep their order. The first and last taps of a
// window row and the first and last rows weigh only the upper average; they are taken apart, so
// that the inner taps run without a branch.
template <int kLanes, int kVectors>
__attribute__((always_inline)) inline void strip(const StripPlanes& p, const StripWindow& w, int m,
                                                 int bx, int by, float* dst) {
    typedef typename Lanes<kLanes>::F F;
    typedef typename Lanes<kLanes>::I I;
    const int r = m + 1;
    const int side = 2 * r + 1;
    const size_t step = p.step;
    const size_t centre = size_t(by) * step + size_t(bx);
    F c0[kVectors];
    // Edge guard per lane: a pixel of radius <= 1 lies within that pixel's window.
    I guard[kVectors];
    bool guarded[kVectors] = {};
    for (int v = 0; v < kVectors; ++v) {
        c0[v] = ZEB_LOAD(F, p.coc + centre + size_t(v * kLanes));
        for (int k = 0; k < kLanes; ++k) {
            const bool g = p.reach[centre + size_t(v * kLanes + k)] + r >= p.levels;
            guard[v][k] = g ? -1 : 0;
            guarded[v] |= g;
        }
    }
    bool anyGuard = false;
    for (int v = 0; v < kVectors; ++v) anyGuard |= guarded[v];
    if constexpr (kVectors > 1) {
        // A vector without guarded lanes keeps the faster path of its own.
        bool allGuard = true;
        for (int v = 0; v < kVectors; ++v) allGuard &= guarded[v];
        if (anyGuard && !allGuard) {
            for (int v = 0; v < kVectors; ++v) {
                strip<kLanes, 1>(p, w, m, bx + v * kLanes, by, dst + 3 * v * kLanes);
            }
            return;
        }
    }
    const size_t first = size_t(by - r) * step + size_t(bx - r);
    const float* c0Plane = p.colour[0];
    const float* c1Plane = p.colour[1];
    const float* c2Plane = p.colour[2];
    // The blend factor of each lane between the lower (0) and the upper average (1).
    float alpha[kVectors * kLanes];
    bool lowerOnly = true, upperOnly = true;
    for (int v = 0; v < kVectors; ++v) {
        for (int k = 0; k < kLanes; ++k) {
            alpha[v * kLanes + k] = c0[v][k] * float(p.maxBlurRadius) - float(m);
            lowerOnly &= alpha[v * kLanes + k] == 0.0f;
            upperOnly &= alpha[v * kLanes + k] == 1.0f;
        }
    }
    StripSums<F> s[kVectors] = {};
    if (!anyGuard && (lowerOnly || upperOnly)) {
        // Every lane takes one average alone, as at a CoC of a whole radius (the largest, say):
        // the upper one over the window, or the lower one over the inner window.
        const int inset = lowerOnly ? 1 : 0;
        const float* weights = lowerOnly ? w.lowerTimesUpper : w.upper;
        F sum0[kVectors] = {}, sum1[kVectors] = {}, sum2[kVectors] = {};
        for (int j = inset; j < side - inset; ++j) {
            const size_t row = first + size_t(j) * step;
            const float* weightRow = weights + j * w.stride;
            for (int i = inset; i < side - inset; ++i) {
                const float weight = weightRow[i];
                for (int v = 0; v < kVectors; ++v) {
                    const size_t o = row + size_t(i) + size_t(v * kLanes);
                    sum0[v] += weight * ZEB_LOAD(F, c0Plane + o);
                    sum1[v] += weight * ZEB_LOAD(F, c1Plane + o);
                    sum2[v] += weight * ZEB_LOAD(F, c2Plane + o);
                }
            }
        }
        for (int v = 0; v < kVectors; ++v) {
            (lowerOnly ? s[v].l0 : s[v].u0) = sum0[v];
            (lowerOnly ? s[v].l1 : s[v].u1) = sum1[v];
            (lowerOnly ? s[v].l2 : s[v].u2) = sum2[v];
        }
    } else if (!anyGuard) {
        // Tap `at` of the planes with upper weight u and, when kLower, lower weight l.
        const auto tap = [&](auto lower, size_t at, float u, float l) ZEB_INLINE {
            for (int v = 0; v < kVectors; ++v) {
                const size_t o = at + size_t(v * kLanes);
                F a = ZEB_LOAD(F, c0Plane + o);
                F b = ZEB_LOAD(F, c1Plane + o);
                F c = ZEB_LOAD(F, c2Plane + o);
                if constexpr (decltype(lower)::value) ZEB_IN_REGISTER(a, b, c);
                s[v].u0 += u * a;
                s[v].u1 += u * b;
                s[v].u2 += u * c;
                if constexpr (decltype(lower)::value) {
                    s[v].l0 += l * a;
                    s[v].l1 += l * b;
                    s[v].l2 += l * c;
                }
            }
        };
        constexpr std::false_type upperTap{};
        constexpr std::true_type both{};
        for (int j = 0; j < side; ++j) {
            const size_t row = first + size_t(j) * step;
            const float* upper = w.upper + j * w.stride;
            const float* lower = w.lowerTimesUpper + j * w.stride;
            if (j == 0 || j == side - 1) {
                for (int i = 0; i < side; ++i) tap(upperTap, row + size_t(i), upper[i], 0.0f);
                continue;
            }
            tap(upperTap, row, upper[0], 0.0f);
            for (int i = 1; i < side - 1; ++i) tap(both, row + size_t(i), upper[i], lower[i]);
            tap(upperTap, row + size_t(side - 1), upper[side - 1], 0.0f);
        }
    } else {
        const F one = F{} + 1.0f;
        typedef typename Lanes<8>::F Table8;
        [[maybe_unused]] const Table8 low = ZEB_LOAD(Table8, kSimilarity.weight);
        [[maybe_unused]] const Table8 high = ZEB_LOAD(Table8, kSimilarity.weight + 8);
        const I firstStep = I{}, lastStep = I{} + kLastStep;
        // Tap `at` with mask weights `upper` and, when kLower, `lower` (the lower mask) and
        // `lowerTimesUpper` (the weight of unguarded lanes).
        const auto tap = [&](auto withLower, size_t at, float upper, float lower,
                             float lowerTimesUpper) ZEB_INLINE {
            for (int v = 0; v < kVectors; ++v) {
                const size_t o = at + size_t(v * kLanes);
                const F coc = ZEB_LOAD(F, p.coc + o);
                const F diff = coc - c0[v];
                const F distance = diff < 0.0f ? -diff : diff;
                // Clamped on both sides as the kernel does: a NaN CoC truncates to INT_MIN.
                I d = __builtin_convertvector(distance * kCocScale, I);
                d = d < firstStep ? firstStep : d;
                d = d > lastStep ? lastStep : d;
                // The weights of the differences: one permute of a register of sixteen, two of
                // registers of eight, or lane by lane.
                F e;
#if ZEB_VARIABLE_PERMUTE
                if constexpr (kLanes == 16) {
                    e = __builtin_shuffle(ZEB_LOAD(F, kSimilarity.weight), d);
                } else if constexpr (kLanes == 8) {
                    e = __builtin_shuffle(low, high, d);
                } else
#endif
                {
                    for (int k = 0; k < kLanes; ++k) e[k] = kSimilarity.weight[d[k]];
                }
                const F u = upper * (guard[v] ? e : one);
                F a = ZEB_LOAD(F, c0Plane + o);
                F b = ZEB_LOAD(F, c1Plane + o);
                F c = ZEB_LOAD(F, c2Plane + o);
                if constexpr (decltype(withLower)::value) ZEB_IN_REGISTER(a, b, c);
                s[v].u0 += u * a;
                s[v].u1 += u * b;
                s[v].u2 += u * c;
                s[v].uw += u;
                if constexpr (decltype(withLower)::value) {
                    const F l = guard[v] ? lower * e : F{} + lowerTimesUpper;
                    s[v].l0 += l * a;
                    s[v].l1 += l * b;
                    s[v].l2 += l * c;
                    s[v].lw += l;
                }
            }
        };
        constexpr std::false_type upperTap{};
        constexpr std::true_type both{};
        for (int j = 0; j < side; ++j) {
            const size_t row = first + size_t(j) * step;
            const float* upper = w.upper + j * w.stride;
            const float* lower = w.lower + j * w.stride;
            const float* lowerTimesUpper = w.lowerTimesUpper + j * w.stride;
            if (j == 0 || j == side - 1) {
                for (int i = 0; i < side; ++i) tap(upperTap, row + size_t(i), upper[i], 0.f, 0.f);
                continue;
            }
            tap(upperTap, row, upper[0], 0.0f, 0.0f);
            for (int i = 1; i < side - 1; ++i) {
                tap(both, row + size_t(i), upper[i], lower[i], lowerTimesUpper[i]);
            }
            tap(upperTap, row + size_t(side - 1), upper[side - 1], 0.0f, 0.0f);
        }
    }
    for (int v = 0; v < kVectors; ++v) {
        for (int k = 0; k < kLanes; ++k) {
            // Without the guard the upper weights are the plain mask, whose sum counts as 1.
            const float upperSum = guard[v][k] ? s[v].uw[k] : 1.0f;
            const float lowerSum = guard[v][k] ? s[v].lw[k] : w.lowerTimesUpperSum;
            const float a = alpha[v * kLanes + k];
            float* out = dst + 3 * (v * kLanes + k);
            out[0] = (1.0f - a) * (s[v].l0[k] / lowerSum) + a * (s[v].u0[k] / upperSum);
            out[1] = (1.0f - a) * (s[v].l1[k] / lowerSum) + a * (s[v].u1[k] / upperSum);
            out[2] = (1.0f - a) * (s[v].l2[k] / lowerSum) + a * (s[v].u2[k] / upperSum);
        }
    }
}

void strip4(const StripPlanes& p, const StripWindow& w, int m, int bx, int by, float* dst) {
    strip<4, 1>(p, w, m, bx, by, dst);
}

void strip4x2(const StripPlanes& p, const StripWindow& w, int m, int bx, int by, float* dst) {
    strip<4, 2>(p, w, m, bx, by, dst);
}

#ifdef ZEB_STRIP_X86
#define ZEB_AVX2 __attribute__((target("avx2,fma")))
#define ZEB_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma")))

ZEB_AVX2 void strip8(const StripPlanes& p, const StripWindow& w, int m, int bx, int by,
                     float* dst) {
    strip<8, 1>(p, w, m, bx, by, dst);
}

ZEB_AVX2 void strip8x2(const StripPlanes& p, const StripWindow& w, int m, int bx, int by,
                       float* dst) {
    strip<8, 2>(p, w, m, bx, by, dst);
}

ZEB_AVX512 void strip16(const StripPlanes& p, const StripWindow& w, int m, int bx, int by,
                        float* dst) {
    strip<16, 1>(p, w, m, bx, by, dst);
}

ZEB_AVX512 void strip16x2(const StripPlanes& p, const StripWindow& w, int m, int bx, int by,
                          float* dst) {
    strip<16, 2>(p, w, m, bx, by, dst);
}

int hostWidest() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) {
        return 16;
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return 8;
    return 4;
}
#else
int hostWidest() { return 4; }
#endif

}  // namespace

int widestStrip() {
    static const int widest = hostWidest();
    return widest;
}

void blurStrip(int lanes, const StripPlanes& planes, const StripWindow& window, int m, int bx,
               int by, float* dst) {
#ifdef ZEB_STRIP_X86
    if (lanes == 32) return strip16x2(planes, window, m, bx, by, dst);
    if (lanes == 16) {
        return widestStrip() == 16 ? strip16(planes, window, m, bx, by, dst)
                                   : strip8x2(planes, window, m, bx, by, dst);
    }
    if (lanes == 8) {
        return widestStrip() >= 8 ? strip8(planes, window, m, bx, by, dst)
                                  : strip4x2(planes, window, m, bx, by, dst);
    }
#else
    if (lanes == 8) return strip4x2(planes, window, m, bx, by, dst);
#endif
    strip4(planes, window, m, bx, by, dst);
}

}  // namespace zeb
