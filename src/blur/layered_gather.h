// The inner loops of the layered render's working-size fields (layered_fields.cc), as gathers:
// each pixel of a band of rows sums, in registers, the samples whose aperture covers it, over
// only the offsets that the samples around it reach. A pixel takes its samples in the order of
// their rows and columns, so its sums are those that spreading every sample over its aperture
// would give. In vectors of 8 lanes where the processor has AVX2 (chosen at run time), of 4
// otherwise (SSE, NEON on arm64).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "blur/layered_fields.h"

namespace zeb {

// Columns that one summary of the samples covers, and the widest vector.
inline constexpr int kGatherBlock = 8;

// The level that a radius interpolates, m = floor(|radius|) and m + 1 with weight `blend`.
struct Level {
    int m;
    float blend;
};

inline Level levelOf(float radius, int maxLevel) {
    const float a = std::min(std::fabs(radius), float(maxLevel));
    const int m = std::min(static_cast<int>(a), maxLevel - 1);
    return {m, a - float(m)};
}

// The aperture squares by offset: the weight that a sample of level k gives the pixel at offset
// (ox, oy) from it.
struct GatherTaps {
    int maxRadius = 0;
    int side = 0;
    std::vector<float> weights;

    explicit GatherTaps(const ApertureTaps& taps);
    float at(int k, int ox, int oy) const {
        return weights[(size_t(k) * side + size_t(oy + maxRadius)) * side + size_t(ox + maxRadius)];
    }
};

// The samples that can reach one band of rows, planar: rows firstRow ... firstRow + rows - 1 and
// columns -reach ... cols + reach - 1 of the image (edge pixels repeated beyond it), each with
// its colour, signed radius, level and the weights of its two masks (the sample's weight is
// lower * mask(level) + upper * mask(level + 1), both 0 for a sample that does not take part).
// Per row and block of kGatherBlock columns, the widest window of the samples that take part and
// their lowest and highest level.
struct GatherSamples {
    enum Plane { kBlue, kGreen, kRed, kRadius, kLower, kUpper, kPlanes };
    // Which samples of a row take part, as the pass that fills it knows.
    enum class Part : uint8_t { kNone, kEvery, kSome };
    int reach = 0;
    int firstRow = 0;
    int rows = 0;
    int cols = 0;
    int stride = 0;  // floats of a plane's row; column x of the image at x + reach
    int blocks = 0;  // summaries a row
    std::vector<float> values;
    std::vector<int32_t> levels;
    struct Summary {
        int8_t window;  // -1: no sample of the block takes part
        int8_t low;
        int8_t high;
    };
    std::vector<Summary> summaries;
    std::vector<Part> parts;  // per row

    // Sizes the planes for rows [y0 - reach, y1 + reach) of an image `cols` wide.
    void size(int y0, int y1, int cols, int reach);
    float* row(Plane p, int y) {
        return values.data() + (size_t(p) * rows + size_t(y - firstRow)) * stride + reach;
    }
    const float* row(Plane p, int y) const {
        return const_cast<GatherSamples*>(this)->row(p, y);
    }
    int32_t* levelRow(int y) { return levels.data() + size_t(y - firstRow) * stride + reach; }
    const int32_t* levelRow(int y) const { return const_cast<GatherSamples*>(this)->levelRow(y); }
    // Summarises the blocks of every row once the planes and `parts` are filled.
    void summarise();
};

// What the samples around one block of kGatherBlock columns of a band hold: the widest offset
// at which one of them reaches a pixel of the block (-1: none does), and the lowest and highest
// level of every sample within that offset.
struct GatherReach {
    int offset;
    int low;
    int high;
};

// The reach of every block of the band y0 ... y1 - 1 that `samples` was filled for.
void bandReaches(const GatherSamples& samples, int y0, int y1, std::vector<GatherReach>& reaches);

// The near field's sums of row y (of the band of `reaches`), planar, cols + kGatherBlock floats
// each: colour and weight. False, with the sums undefined, when no sample reaches the band.
bool gatherNearRow(const GatherSamples& samples, const GatherTaps& taps,
                   const std::vector<GatherReach>& reaches, int y, float* const sums[4]);

// The near field's sums of a row (gatherNearRow) finished as 16-bit premultiplied values, four a
// pixel: colour divided by weight, back from the exposure domain of gain g (log, times 255 / g;
// as it is for g = 0), clamped to 0 ... 255, times the coverage (the weight, at most 1) and 257;
// then the coverage times 65535. Overlapping discs of a foreground cover a pixel once. The sums'
// colour planes are overwritten.
void finishNearRow(float* const sums[4], int cols, double exposureGain, uint16_t* out);

// The far field of row y: planes 0 - 2 its colour, 3 the weight of what it shows (the samples
// that count under the occlusion rule, or for an in-focus pixel that farther samples cover, those
// behind it); the colour is undefined where that weight is not above 0.
void gatherFarRow(const GatherSamples& samples, const GatherTaps& taps,
                  const std::vector<GatherReach>& reaches, int y, float* const sums[4]);

}  // namespace zeb
