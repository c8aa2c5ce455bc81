/*
 * Gathers the near and the far field row by row: each pixel sums the colours of the samples around
 * it, weighted by their aperture masks, four or eight pixels to a vector. A band of rows starts
 * with GatherSamples::size; once its planes, levels and parts are filled, summarise condenses them
 * into blocks, and bandReaches derives from these the offsets and levels that each block of output
 * columns must look at. Only then can gatherNearRow and gatherFarRow run, which choose their loop
 * by those levels. Near sums still need finishNearRow to divide and convert them; far rows come
 * out divided.
 */
#include "blur/layered_gather.h"

#include <cstring>

#include "blur/cpu_blur_strips.h"

#if defined(__x86_64__) && defined(__GNUC__)
// Turns on the eight-lane functions near8 and far8; on other targets the four-lane ones do all the
// work.
#define ZEB_GATHER_X86 1
#endif

// The loops below are inlined into one function per vector width, each built for its processor.
#define ZEB_GATHER_INLINE __attribute__((always_inline)) inline

namespace zeb {
namespace {

template <int kLanes>
struct Lanes {
    typedef float F __attribute__((vector_size(4 * kLanes)));
    typedef int32_t I __attribute__((vector_size(4 * kLanes)));
};

// Copies through memcpy because the addresses (column x - ox) are rarely aligned to the vector's
// size, which dereferencing a vector pointer would assume.
#define ZEB_GATHER_LOAD(type, pointer)          \
    ({                                          \
        type v_;                                \
        std::memcpy(&v_, (pointer), sizeof v_); \
        v_;                                     \
    })
#define ZEB_GATHER_STORE(pointer, value)                          \
    do {                                                          \
        const auto s_ = (value);                                  \
        std::memcpy((pointer), &s_, sizeof s_);                   \
    } while (0)

// Finds how far the pixels of one output block in rows y0 ... y1 - 1 must look, and which levels
// they meet there. The first pass takes the widest window that touches the block; the second
// collects the levels of all that lies within that offset. An offset of -1 means that no sample
// reaches the block.
GatherReach blockReach(const GatherSamples& s, int y0, int y1, int block) {
    // Block b of the summaries holds image columns kGatherBlock * b - reach ... + kGatherBlock - 1.
    const int x0 = block * kGatherBlock, x1 = x0 + kGatherBlock - 1;
    // Summary blocks start `reach` columns left of the image, so the one with the same index
    // begins at x0 - reach, the leftmost column that can matter.
    const int bFirst = block;
    const int bEnd = std::min(s.blocks, (x1 + 2 * s.reach) / kGatherBlock + 1);
    // Distance in whole pixels, along the longer axis, between the output block and summary block
    // b of row qy; 0 where they overlap. y1 is exclusive, but x1 and c1 are inclusive.
    const auto distance = [&](int qy, int b) {
        const int c0 = b * kGatherBlock - s.reach, c1 = c0 + kGatherBlock - 1;
        const int dy = qy < y0 ? y0 - qy : qy >= y1 ? qy - (y1 - 1) : 0;
        const int dx = c1 < x0 ? x0 - c1 : c0 > x1 ? c0 - x1 : 0;
        return std::max(dx, dy);
    };
    GatherReach r{-1, 0, 0};
    for (int qy = s.firstRow; qy < s.firstRow + s.rows; ++qy) {
        const GatherSamples::Summary* row = s.summaries.data() + size_t(qy - s.firstRow) * s.blocks;
        for (int b = bFirst; b < bEnd; ++b) {
            if (row[b].window >= distance(qy, b)) r.offset = std::max<int>(r.offset, row[b].window);
        }
    }
    if (r.offset < 0) return r;
    r.low = INT32_MAX;
    r.high = -1;
    // The gather loops read every sample within the offset, also those too small to reach. With an
    // offset of 3, a sample of level 0 at distance 3 gives nothing, but it must widen low ...
    // high: otherwise a loop for a single level would give it the larger mask of its neighbours.
    for (int qy = std::max(s.firstRow, y0 - r.offset);
         qy < std::min(s.firstRow + s.rows, y1 + r.offset); ++qy) {
        const GatherSamples::Summary* row = s.summaries.data() + size_t(qy - s.firstRow) * s.blocks;
        for (int b = bFirst; b < bEnd; ++b) {
            if (row[b].window < 0 || distance(qy, b) > r.offset) continue;
            r.low = std::min<int>(r.low, row[b].low);
            r.high = std::max<int>(r.high, row[b].high);
        }
    }
    return r;
}

// How many levels the samples around a block hold: one, two next to each other, or more.
enum class Levels { kOne, kTwo, kMore };

Levels levelsOf(const GatherReach& r) {
    return r.low == r.high ? Levels::kOne : r.high == r.low + 1 ? Levels::kTwo : Levels::kMore;
}

// The weights of mask(level) and mask(level + 1) at offset (ox, oy) for the samples of a vector:
// one pair for all lanes when their levels agree, picked lane by lane among the levels low ...
// high otherwise.
template <int kLanes, Levels kLevels>
ZEB_GATHER_INLINE void masksAt(const GatherTaps& taps, const int32_t* levels, int low, int high,
                               int ox, int oy, typename Lanes<kLanes>::F& lower,
                               typename Lanes<kLanes>::F& upper) {
    typedef typename Lanes<kLanes>::F F;
    typedef typename Lanes<kLanes>::I I;
    if constexpr (kLevels == Levels::kOne) {
        (void)levels;
        (void)high;
        // Adding a scalar to a zero vector copies it into every lane. In all three cases the
        // highest mask read is high + 1, so the table must hold it.
        lower = F{} + taps.at(low, ox, oy);
        upper = F{} + taps.at(low + 1, ox, oy);
    } else if constexpr (kLevels == Levels::kTwo) {
        (void)high;
        // Every lane whose level is not `low` takes the pair from low + 1. This may include the
        // stray level of a sample that takes no part, but its zero weights cancel whatever mask it
        // gets.
        const I first = ZEB_GATHER_LOAD(I, levels) == low;
        const float middle = taps.at(low + 1, ox, oy);
        lower = first ? F{} + taps.at(low, ox, oy) : F{} + middle;
        upper = first ? F{} + middle : F{} + taps.at(low + 2, ox, oy);
    } else {
        const I level = ZEB_GATHER_LOAD(I, levels);
        lower = F{};
        upper = F{};
        // Each lane matches at most one k; a level outside low ... high keeps zero masks.
        for (int k = low; k <= high; ++k) {
            const I same = level == k;
            lower = same ? F{} + taps.at(k, ox, oy) : lower;
            upper = same ? F{} + taps.at(k + 1, ox, oy) : upper;
        }
    }
}

// The planes of sample row qy from column x on.
struct SampleView {
    const float* colour[3];
    const float* radius;
    const float* lower;
    const float* upper;
    const int32_t* levels;

    SampleView(const GatherSamples& s, int qy, int x)
        : colour{s.row(GatherSamples::kBlue, qy) + x, s.row(GatherSamples::kGreen, qy) + x,
                 s.row(GatherSamples::kRed, qy) + x},
          radius(s.row(GatherSamples::kRadius, qy) + x),
          lower(s.row(GatherSamples::kLower, qy) + x),
          upper(s.row(GatherSamples::kUpper, qy) + x),
          levels(s.levelRow(qy) + x) {}
};

// The weights `w` that the samples at offset (ox, oy) from a vector's pixels give them.
template <int kLanes, Levels kLevels>
ZEB_GATHER_INLINE void weightsAt(const GatherTaps& taps, const SampleView& v, const GatherReach& r,
                                 int ox, int oy, typename Lanes<kLanes>::F& w) {
    typedef typename Lanes<kLanes>::F F;
    F lower, upper;
    masksAt<kLanes, kLevels>(taps, v.levels - ox, r.low, r.high, ox, oy, lower, upper);
    // Blends the two masks by the sample's own shares, `lower` for its level and `upper` for the
    // next. The sample for column x sits at x - ox, hence the pointers moved back by ox.
    w = ZEB_GATHER_LOAD(F, v.lower - ox) * lower + ZEB_GATHER_LOAD(F, v.upper - ox) * upper;
}

// Leaves the plain sums of weighted colour and of weight in the four output rows. It stores whole
// vectors, so these rows need room beyond the last column for the rest of a vector.
template <int kLanes, Levels kLevels>
ZEB_GATHER_INLINE void nearVector(const GatherSamples& s, const GatherTaps& taps, const GatherReach& r,
                                  int y, int x, float* const* out) {
    typedef typename Lanes<kLanes>::F F;
    F s0{}, s1{}, s2{}, sw{};
    // Falling offsets visit the sample rows and columns in rising order.
    for (int oy = r.offset; oy >= -r.offset; --oy) {
        const SampleView v(s, y - oy, x);
        for (int ox = r.offset; ox >= -r.offset; --ox) {
            F w;
            weightsAt<kLanes, kLevels>(taps, v, r, ox, oy, w);
            s0 = w * ZEB_GATHER_LOAD(F, v.colour[0] - ox) + s0;
            s1 = w * ZEB_GATHER_LOAD(F, v.colour[1] - ox) + s1;
            s2 = w * ZEB_GATHER_LOAD(F, v.colour[2] - ox) + s2;
            sw = sw + w;
        }
    }
    ZEB_GATHER_STORE(out[0] + x, s0);
    ZEB_GATHER_STORE(out[1] + x, s1);
    ZEB_GATHER_STORE(out[2] + x, s2);
    ZEB_GATHER_STORE(out[3] + x, sw);
}

// Sums the far field for one vector under the occlusion rule and stores the mean colour and the
// total weight. kBehind adds a second set of sums, over the farther samples alone, and is needed
// only if a lane may be in focus.
template <int kLanes, Levels kLevels, bool kBehind>
ZEB_GATHER_INLINE void farVector(const GatherSamples& s, const GatherTaps& taps, const GatherReach& r,
                                 int y, int x, float* const* out) {
    typedef typename Lanes<kLanes>::F F;
    const F own = ZEB_GATHER_LOAD(F, s.row(GatherSamples::kRadius, y) + x);
    // An own radius of -1.5 gives a size of 2 and a squared reach of 4: a farther sample at offset
    // (2, 0) still counts, one at (2, 1), with 5, does not.
    const F size = (own < 0.0f ? -own : own) + 0.5f;
    // Beyond this squared offset a farther sample does not count.
    const F reach = size * size;
    F s0{}, s1{}, s2{}, sw{}, b0{}, b1{}, b2{}, bw{};
    for (int oy = r.offset; oy >= -r.offset; --oy) {
        const SampleView v(s, y - oy, x);
        for (int ox = r.offset; ox >= -r.offset; --ox) {
            F w;
            weightsAt<kLanes, kLevels>(taps, v, r, ox, oy, w);
            // Radii are signed, so the smaller one is farther: to a pixel of radius 0, a sample of
            // -3 is farther and one of 2 is not.
            const auto farther = ZEB_GATHER_LOAD(F, v.radius - ox) < own;
            const auto beyond = reach < float(ox * ox + oy * oy);
            const F counted = (farther & beyond) ? F{} : w;
            const F a = ZEB_GATHER_LOAD(F, v.colour[0] - ox);
            const F b = ZEB_GATHER_LOAD(F, v.colour[1] - ox);
            const F c = ZEB_GATHER_LOAD(F, v.colour[2] - ox);
            s0 = counted * a + s0;
            s1 = counted * b + s1;
            s2 = counted * c + s2;
            sw = sw + counted;
            if constexpr (kBehind) {
                // Takes w, not `counted`: the samples that the occlusion rule drops are the very
                // ones that show what lies behind.
                const F behind = farther ? w : F{};
                b0 = behind * a + b0;
                b1 = behind * b + b1;
                b2 = behind * c + b2;
                bw = bw + behind;
            }
        }
    }
    if constexpr (kBehind) {
        // An in-focus pixel that farther samples cover shows what lies behind it.
        const auto behind = (own < kInFocusRadius) & (own > -kInFocusRadius) & (bw > kBehindCover);
        // Colour sums and weight are replaced together, so that the division below stays a mean
        // over one set of samples.
        s0 = behind ? b0 : s0;
        s1 = behind ? b1 : s1;
        s2 = behind ? b2 : s2;
        sw = behind ? bw : sw;
    }
    ZEB_GATHER_STORE(out[0] + x, s0 / sw);
    ZEB_GATHER_STORE(out[1] + x, s1 / sw);
    ZEB_GATHER_STORE(out[2] + x, s2 / sw);
    ZEB_GATHER_STORE(out[3] + x, sw);
}

// Returns whether some block has samples in reach; when false, the whole row has been set to zero.
// The level loop is chosen per block, outside the sums, so that the inner loops hold no such
// branch.
template <int kLanes>
ZEB_GATHER_INLINE bool nearRow(const GatherSamples& s, const GatherTaps& taps,
                               const std::vector<GatherReach>& reaches, int y, float* const* out) {
    bool any = false;
    for (size_t block = 0; block < reaches.size(); ++block) {
        const GatherReach& r = reaches[block];
        any |= r.offset >= 0;
        const int x0 = int(block) * kGatherBlock, x1 = std::min(s.cols, x0 + kGatherBlock);
        for (int x = x0; x < x1; x += kLanes) {
            if (r.offset < 0) {
                for (int p = 0; p < 4; ++p) std::fill(out[p] + x, out[p] + x + kLanes, 0.0f);
            } else if (levelsOf(r) == Levels::kOne) {
                nearVector<kLanes, Levels::kOne>(s, taps, r, y, x, out);
            } else if (levelsOf(r) == Levels::kTwo) {
                nearVector<kLanes, Levels::kTwo>(s, taps, r, y, x, out);
            } else {
                nearVector<kLanes, Levels::kMore>(s, taps, r, y, x, out);
            }
        }
    }
    return any;
}

template <int kLanes>
ZEB_GATHER_INLINE void farRow(const GatherSamples& s, const GatherTaps& taps,
                              const std::vector<GatherReach>& reaches, int y, float* const* out) {
    const float* own = s.row(GatherSamples::kRadius, y);
    for (size_t block = 0; block < reaches.size(); ++block) {
        const GatherReach& r = reaches[block];
        const int x0 = int(block) * kGatherBlock, x1 = std::min(s.cols, x0 + kGatherBlock);
        for (int x = x0; x < x1; x += kLanes) {
            // What lies behind matters only to an in-focus pixel.
            bool inFocus = false;
            // Stops at the last image column, as the lanes beyond it hold no pixel. One in-focus
            // lane puts the whole vector on the kBehind path; the others keep their ordinary sums
            // there, since farVector tests each lane.
            for (int k = x; k < std::min(x + kLanes, s.cols); ++k) {
                inFocus |= std::fabs(own[k]) < kInFocusRadius;
            }
            const Levels levels = levelsOf(r);
            if (levels == Levels::kOne) {
                if (inFocus) {
                    farVector<kLanes, Levels::kOne, true>(s, taps, r, y, x, out);
                } else {
                    farVector<kLanes, Levels::kOne, false>(s, taps, r, y, x, out);
                }
            } else if (levels == Levels::kTwo) {
                if (inFocus) {
                    farVector<kLanes, Levels::kTwo, true>(s, taps, r, y, x, out);
                } else {
                    farVector<kLanes, Levels::kTwo, false>(s, taps, r, y, x, out);
                }
            } else if (inFocus) {
                farVector<kLanes, Levels::kMore, true>(s, taps, r, y, x, out);
            } else {
                farVector<kLanes, Levels::kMore, false>(s, taps, r, y, x, out);
            }
        }
    }
}

bool near4(const GatherSamples& s, const GatherTaps& taps, const std::vector<GatherReach>& reaches,
           int y, float* const* out) {
    return nearRow<4>(s, taps, reaches, y, out);
}
void far4(const GatherSamples& s, const GatherTaps& taps, const std::vector<GatherReach>& reaches,
          int y, float* const* out) {
    farRow<4>(s, taps, reaches, y, out);
}

#ifdef ZEB_GATHER_X86
// Lets single functions use AVX2 and FMA while the rest of the file stays at the base target. They
// must run only on a processor that has both, hence the width test in gatherNearRow and
// gatherFarRow.
#define ZEB_AVX2 __attribute__((target("avx2,fma")))

ZEB_AVX2 bool near8(const GatherSamples& s, const GatherTaps& taps,
                    const std::vector<GatherReach>& reaches, int y, float* const* out) {
    return nearRow<8>(s, taps, reaches, y, out);
}
ZEB_AVX2 void far8(const GatherSamples& s, const GatherTaps& taps,
                   const std::vector<GatherReach>& reaches, int y, float* const* out) {
    farRow<8>(s, taps, reaches, y, out);
}
#endif

}  // namespace

// Copies the masks, each turned by half a turn. The size of `weights` is computed from the members
// maxRadius and side, so these must be declared before it.
GatherTaps::GatherTaps(const ApertureTaps& taps)
    : maxRadius(taps.maxRadius),
      side(taps.side),
      weights(size_t(maxRadius + 1) * side * side, 0.0f) {
    const int c = maxRadius;
    for (int k = 0; k <= maxRadius; ++k) {
        const float* from = taps.square(k);
        for (int oy = -c; oy <= c; ++oy) {
            for (int ox = -c; ox <= c; ++ox) {
                // With maxRadius 2, entry (1, 0) is read from row 2, column 1 of the square, the
                // source's weight for offset (-1, 0).
                weights[(size_t(k) * side + size_t(oy + c)) * side + size_t(ox + c)] =
                    from[(c - oy) * side + c - ox];
            }
        }
    }
}

// Lays out the samples for output rows y0 ... y1 - 1 with a margin of `reach` on all sides: rows
// 16 ... 31 with a reach of 5 need rows 11 ... 36, 26 in all. The planes may keep old values, so
// they must be filled again before summarise.
void GatherSamples::size(int y0, int y1, int imageCols, int sampleReach) {
    reach = sampleReach;
    firstRow = y0 - reach;
    rows = y1 - y0 + 2 * reach;
    cols = imageCols;
    // The extra block of columns keeps the last vector, which may run past the image, and the last
    // summary block inside the row's memory.
    stride = cols + 2 * reach + kGatherBlock;
    blocks = (cols + 2 * reach + kGatherBlock - 1) / kGatherBlock;
    values.resize(size_t(kPlanes) * rows * stride);
    levels.resize(size_t(rows) * stride);
    summaries.resize(size_t(rows) * blocks);
    // kSome is the setting that assumes nothing: summarise then tests each sample's weights.
    parts.assign(size_t(rows), Part::kSome);
}

void GatherSamples::summarise() {
    // The room beyond the last sample takes no part, so every block is whole.
    const int filled = cols + 2 * reach;  // the blocks below this column hold samples only
    for (int qy = firstRow; qy < firstRow + rows; ++qy) {
        const float* lower = row(kLower, qy) - reach;
        const float* upper = row(kUpper, qy) - reach;
        const int32_t* level = levelRow(qy) - reach;
        Summary* out = summaries.data() + size_t(qy - firstRow) * blocks;
        const Part part = parts[size_t(qy - firstRow)];
        if (part == Part::kNone) {
            std::fill(out, out + blocks, Summary{-1, INT8_MAX, -1});
            continue;
        }
        for (int b = 0; b < blocks; ++b) {
            const int i0 = b * kGatherBlock;
            int window = -1, low = INT8_MAX, high = -1;
            // kEvery promises that each sample takes part, so the weights need no test. A block
            // that runs into the room past the samples still goes the tested way, where that room
            // has to carry zero weights to stay out of the summary.
            if (part == Part::kEvery && i0 + kGatherBlock <= filled) {
                for (int i = i0; i < i0 + kGatherBlock; ++i) {
                    low = std::min<int>(low, level[i]);
                    high = std::max<int>(high, level[i]);
                }
                window = high + 1;
            } else {
                for (int i = i0; i < i0 + kGatherBlock; ++i) {
                    const bool takesPart = lower[i] != 0.0f || upper[i] != 0.0f;
                    // The window is one more than the level because a sample also spreads by the
                    // next larger mask. Samples of levels 2 and 4, the second with zero weights,
                    // give window 3, low 2 and high 2.
                    window = std::max(window, takesPart ? level[i] + 1 : -1);
                    low = std::min(low, takesPart ? level[i] : int(INT8_MAX));
                    high = std::max(high, takesPart ? level[i] : -1);
                }
            }
            // The narrow type limits levels to 126, as the window of level 127 would no longer
            // fit.
            out[b] = Summary{int8_t(window), int8_t(low), int8_t(high)};
        }
    }
}

// Needs the summaries of the same band. One reach serves all its rows; where a row needs less, the
// wider offset only adds zero weights.
void bandReaches(const GatherSamples& samples, int y0, int y1, std::vector<GatherReach>& reaches) {
    reaches.resize(size_t((samples.cols + kGatherBlock - 1) / kGatherBlock));
    for (size_t block = 0; block < reaches.size(); ++block) {
        reaches[block] = blockReach(samples, y0, y1, int(block));
    }
}

// Turns the sums of one near row into 16-bit premultiplied colour and coverage, and overwrites the
// colour sums on the way. The division must come before the logarithm, which has to see the mean
// exposure and not the sum.
void finishNearRow(float* const sums[4], int cols, double exposureGain, uint16_t* out) {
    const float* __restrict weight = sums[3];
    // In steps over the row, so that all but the logarithms run in vectors. An uncovered pixel's
    // colour (0 / 0) is not used.
    for (int c = 0; c < 3; ++c) {
        float* __restrict colour = sums[c];
        for (int x = 0; x < cols; ++x) colour[x] = colour[x] / weight[x];
    }
    if (exposureGain > 0) {
        // Undoes an exposure of exp(gain * v / 255): with a gain of 3, a mean of e^3 gives 3 * 85
        // = 255. Without a positive gain the mean is kept as it is.
        const float scale = float(255.0 / exposureGain);
        for (int c = 0; c < 3; ++c) {
            float* __restrict colour = sums[c];
            for (int x = 0; x < cols; ++x) {
                if (weight[x] > 0.0f) colour[x] = std::log(colour[x]) * scale;
            }
        }
    }
    // Rounded to the nearest, ties to even, as the conversion of a float does: below 2^22 the
    // sum with 1.5 * 2^23 keeps no fraction (the file is built without contraction).
    const float kRound = 12582912.0f;
    // 2.5 becomes 12582914 and so 2, 3.5 becomes 12582916 and so 4. Compiling with reassociation
    // allowed would cancel the two constants and lose the rounding.
    const auto rounded = [kRound](float v) { return uint16_t(int32_t((v + kRound) - kRound)); };
    const float* __restrict c0 = sums[0];
    const float* __restrict c1 = sums[1];
    const float* __restrict c2 = sums[2];
    uint16_t* __restrict o = out;
    for (int x = 0; x < cols; ++x) {
        const float w = weight[x];
        // Overlapping samples can sum to more than 1. The colour was divided by the full weight,
        // so capping the coverage does not change it.
        const float cover = w < 1.0f ? w : 1.0f;
        const auto value = [&](float v) {
            // 0 ... 255 (a NaN to 0, as its saturated conversion gives).
            const float clamped = v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f;
            // A mean of 100 at half cover gives 100 * 0.5 * 257 = 12850, beside a coverage of
            // 32768 (32767.5 rounded to even).
            return rounded(clamped * cover * 257.0f);
        };
        const bool covered = w > 0.0f;
        o[4 * x] = covered ? value(c0[x]) : 0;
        o[4 * x + 1] = covered ? value(c1[x]) : 0;
        o[4 * x + 2] = covered ? value(c2[x]) : 0;
        o[4 * x + 3] = covered ? rounded(cover * 65535.0f) : 0;
    }
}

// The result is that of nearRow: false means an all-zero row. `sums` must have room for the widest
// vector past the last column.
bool gatherNearRow(const GatherSamples& samples, const GatherTaps& taps,
                   const std::vector<GatherReach>& reaches, int y, float* const sums[4]) {
#ifdef ZEB_GATHER_X86
    if (widestStrip() >= 8) return near8(samples, taps, reaches, y, sums);
#endif
    return near4(samples, taps, reaches, y, sums);
}

// Leaves mean colours in the first three rows and the total weight in the fourth, so
// finishNearRow, which divides again, must not follow.
void gatherFarRow(const GatherSamples& samples, const GatherTaps& taps,
                  const std::vector<GatherReach>& reaches, int y, float* const sums[8]) {
#ifdef ZEB_GATHER_X86
    if (widestStrip() >= 8) return far8(samples, taps, reaches, y, sums);
#endif
    far4(samples, taps, reaches, y, sums);
}

}  // namespace zeb
