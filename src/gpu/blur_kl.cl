// Variable-radius aperture blur.
//
// Every interior pixel of the bordered image is blurred with two aperture masks: the one of its
// integer radius m (radius_mat) and the next larger one, m + 1. The two weighted averages are
// blended linearly by the fractional part of the exact radius coc * max_blur_radius. Near sharp
// regions (some pixel of the window has a radius of at most 1) the neighbours are additionally
// weighted by how close their CoC is to the centre's, so that sharp and blurred areas do not bleed
// into each other.
//
// Layouts (row-major, rows back to back, width x height bordered pixels):
//   radius_mat  one byte per pixel
//   src, dst    three floats per pixel
//   coc         one float per pixel
//   mask        one row of MASK_LEN three-float elements per radius k; element i < (2k + 1)^2 is
//               the weight at row i / (2k + 1), column i % (2k + 1); only the first float is read
//
// The host passes the mask row length MASK_LEN and the frame BORDER at build time, from the
// engine's limits, and keeps every radius at or below the engine's largest, so that a window
// (radius + 1) stays inside the frame and a mask row inside MASK_LEN.

#if !defined(MASK_LEN) || !defined(BORDER)
#error "build with -DMASK_LEN=<elements per mask row> -DBORDER=<frame in pixels>"
#endif
// CoC differences are quantised in steps of 1 / COC_SCALE before they weight a neighbour.
#define COC_SCALE 10.0f
// Floats per mask-table row.
#define MASK_ROW_FLOATS (3 * MASK_LEN)

// exp(-(d * d)) for the quantised CoC difference d = 0 ... 10 (CoC values lie in [0, 1]).
__constant float kSimilarity[11] = {1.0f,           3.6787944e-1f,  1.8315639e-2f,  1.2340980e-4f,
                                    1.1253517e-7f,  1.3887944e-11f, 2.3195228e-16f, 5.2428856e-22f,
                                    1.6052281e-28f, 6.6631762e-36f, 3.7200760e-44f};

// Weight of a neighbour with CoC c for a centre with CoC c0.
inline float similarity(float c0, float c) {
    const int d = (int)(fabs(c0 - c) * COC_SCALE);
    return kSimilarity[clamp(d, 0, 10)];
}

// Source pixel i of a row with a fourth lane of 1, so that one vector multiply-add accumulates
// both the weighted colour and the weight sum. The fourth float read belongs to the next pixel,
// which always exists: windows never reach the last pixel of the bordered image.
inline float4 weightedPixel(__global const float* row, int i) {
    float4 p = vload4(0, row + 3 * i);
    p.w = 1.0f;
    return p;
}

// A window pixel outside the inner window: it counts for the upper average only.
inline void outerTap(const bool guarded, float4 p, float c0, float c, float upperWeight,
                     float4* upper) {
    const float u = guarded ? upperWeight * similarity(c0, c) : upperWeight;
    *upper += u * p;
}

// A window pixel of the inner window: it counts for both averages. Without the edge guard the
// lower mask weight is multiplied by the upper mask weight, with it by the CoC similarity.
inline void innerTap(const bool guarded, float4 p, float c0, float c, float upperWeight,
                     float lowerWeight, float4* upper, float4* lower) {
    const float e = guarded ? similarity(c0, c) : upperWeight;
    const float u = guarded ? upperWeight * e : upperWeight;
    *upper += u * p;
    *lower += (lowerWeight * e) * p;
}

// Accumulates one window row of `side` pixels; an inner row has inner pixels at 1 ... side - 2.
// The accumulators hold the weighted colour in x, y, z and the weight sum in w.
inline void accumulateRow(const bool guarded, const bool inner, __global const float* srcRow,
                          __global const float* cocRow, float c0, __global const float* upperRow,
                          __global const float* lowerRow, int side, float4* upper, float4* lower) {
    if (!inner) {
        for (int i = 0; i < side; ++i) {
            outerTap(guarded, weightedPixel(srcRow, i), c0, cocRow[i], upperRow[3 * i], upper);
        }
        return;
    }
    outerTap(guarded, weightedPixel(srcRow, 0), c0, cocRow[0], upperRow[0], upper);
    for (int i = 1; i < side - 1; ++i) {
        innerTap(guarded, weightedPixel(srcRow, i), c0, cocRow[i], upperRow[3 * i],
                 lowerRow[3 * (i - 1)], upper, lower);
    }
    const int last = side - 1;
    outerTap(guarded, weightedPixel(srcRow, last), c0, cocRow[last], upperRow[3 * last], upper);
}

__kernel void blur_kl(__global const uchar* radius_mat, __global const float* src,
                      __global float* dst, int width, int height, __global const float* mask,
                      __global const float* coc, int max_blur_radius) {
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x < BORDER || x >= width - BORDER || y >= height) return;

    const int pixel = mad24(y, width, x);
    if (y < BORDER || y >= height - BORDER) {
        vstore3(vload3(pixel, src), pixel, dst);
        return;
    }

    const int m = radius_mat[pixel];
    const int r = m + 1;
    const int side = 2 * r + 1;
    const int first = pixel - mad24(r, width, r);  // top-left pixel of the window

    // Edge guard: is any pixel of the window in or next to the sharp region?
    bool guarded = false;
    for (int j = 0; j < side && !guarded; ++j) {
        __global const uchar* row = radius_mat + mad24(j, width, first);
        for (int i = 0; i < side; ++i) {
            if (row[i] <= 1) {
                guarded = true;
                break;
            }
        }
    }

    const float c0 = coc[pixel];
    __global const float* upperMask = mask + r * MASK_ROW_FLOATS;
    __global const float* lowerMask = mask + (r - 1) * MASK_ROW_FLOATS;
    float4 upper = (float4)(0.0f);
    float4 lower = (float4)(0.0f);
    for (int j = 0; j < side; ++j) {
        const int rowStart = mad24(j, width, first);
        const bool inner = j > 0 && j < side - 1;
        __global const float* upperRow = upperMask + 3 * j * side;
        __global const float* lowerRow = lowerMask + 3 * (j - 1) * (side - 2);
        if (guarded) {
            accumulateRow(true, inner, src + 3 * rowStart, coc + rowStart, c0, upperRow, lowerRow,
                          side, &upper, &lower);
        } else {
            accumulateRow(false, inner, src + 3 * rowStart, coc + rowStart, c0, upperRow, lowerRow,
                          side, &upper, &lower);
        }
    }
    // Without the guard the upper weights are the plain mask, whose sum counts as 1.
    const float3 upperAverage = guarded ? upper.xyz / upper.w : upper.xyz;
    const float3 lowerAverage = lower.xyz / lower.w;
    const float alpha = c0 * max_blur_radius - m;
    vstore3((1.0f - alpha) * lowerAverage + alpha * upperAverage, pixel, dst);
}
