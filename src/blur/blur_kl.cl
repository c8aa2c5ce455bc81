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
// (radius + 1) stays inside the frame and a mask row inside MASK_LEN. It also passes the number
// of pixels ITEM_PIXELS (1 or a multiple of 16) that one work item blurs, and launches one work
// item for every ITEM_PIXELS pixels of a bordered row.

#if !defined(MASK_LEN) || !defined(BORDER) || !defined(ITEM_PIXELS) || \
    (ITEM_PIXELS != 1 && ITEM_PIXELS % 16 != 0)
#error "build with -DMASK_LEN=<mask row elements> -DBORDER=<frame pixels> -DITEM_PIXELS=<1, 16 n>"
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

// Colour and weight sums of one pixel's window into its blurred value.
inline float3 blend(const bool guarded, float4 upper, float4 lower, float c0, int m,
                    int max_blur_radius) {
    // Without the guard the upper weights are the plain mask, whose sum counts as 1.
    const float3 upperAverage = guarded ? upper.xyz / upper.w : upper.xyz;
    const float3 lowerAverage = lower.xyz / lower.w;
    const float alpha = c0 * max_blur_radius - m;
    return (1.0f - alpha) * lowerAverage + alpha * upperAverage;
}

// One pixel of the bordered image, on its own.
inline void blurPixel(__global const uchar* radius_mat, __global const float* src,
                      __global float* dst, int width, int height, __global const float* mask,
                      __global const float* coc, int max_blur_radius, int x, int y) {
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
    vstore3(blend(guarded, upper, lower, c0, m, max_blur_radius), pixel, dst);
}

// Bit c set when column c (c < columns <= 32) of some of the `side` rows from `first` on has a
// radius of at most 1.
inline uint sharpColumns(__global const uchar* first, int width, int side, int columns) {
    char16 left = (char16)(0);
    char16 right = (char16)(0);
    for (int j = 0; j < side; ++j) {
        __global const uchar* row = first + mad24(j, width, 0);
        left |= vload16(0, row) <= (uchar16)(1);
        right |= vload16(1, row) <= (uchar16)(1);
    }
    const uint16 bit = (uint16)(1u)
                       << (uint16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const uint16 both = select((uint16)(0u), bit, convert_int16(left)) |
                        select((uint16)(0u), bit << 16, convert_int16(right));
    const uint8 halves = both.lo | both.hi;
    const uint4 quarters = halves.lo | halves.hi;
    const uint2 eighths = quarters.lo | quarters.hi;
    const uint bits = eighths.x | eighths.y;
    return columns < 32 ? bits & ((1u << columns) - 1u) : bits;
}

// Weight of neighbours with CoCs c for centres with CoCs c0, lane by lane as similarity does.
inline float16 similarity16(float16 c0, float16 c) {
    const int16 d = clamp(convert_int16(fabs(c0 - c) * COC_SCALE), 0, 10);
    return (float16)(kSimilarity[d.s0], kSimilarity[d.s1], kSimilarity[d.s2], kSimilarity[d.s3],
                     kSimilarity[d.s4], kSimilarity[d.s5], kSimilarity[d.s6], kSimilarity[d.s7],
                     kSimilarity[d.s8], kSimilarity[d.s9], kSimilarity[d.sa], kSimilarity[d.sb],
                     kSimilarity[d.sc], kSimilarity[d.sd], kSimilarity[d.se], kSimilarity[d.sf]);
}
inline float4 similarity4(float4 c0, float4 c) {
    const int4 d = clamp(convert_int4(fabs(c0 - c) * COC_SCALE), 0, 10);
    return (float4)(kSimilarity[d.s0], kSimilarity[d.s1], kSimilarity[d.s2], kSimilarity[d.s3]);
}

// A value per pixel of a strip repeated for each of its three floats: the three vectors that
// match the strip's colour floats.
#define SPREAD16_0(v) (v).s0001112223334445
#define SPREAD16_1(v) (v).s55666777888999aa
#define SPREAD16_2(v) (v).sabbbcccdddeeefff
#define SPREAD4_0(v) (v).s0001
#define SPREAD4_1(v) (v).s1122
#define SPREAD4_2(v) (v).s2333

// N neighbouring pixels of a row at once, when all have the same radius: their windows then
// share the mask weights, and the colour sums of the strip's 3 * N floats run as three vectors of
// N lanes, one float of one pixel each. Without any edge guard in the strip the weight sums are
// the same for every pixel (one float); with it they are one lane per pixel, and the guarded
// pixels' weights are multiplied by their CoC similarity lane by lane. Each float's sum takes the
// same steps in the same order as in blurPixel. The function returns false, with nothing
// written, when the radii differ.
#define DEFINE_BLUR_STRIP(N)                                                                      \
    /* Each pixel's blurred value from the strip's sums (colour floats, then weights). */         \
    inline void storeStrip##N(                                                                    \
        float##N upper0, float##N upper1, float##N upper2, float##N upperWeight, float##N lower0, \
        float##N lower1, float##N lower2, float##N lowerWeight, int##N guarded,                   \
        __global const float* coc, int m, int max_blur_radius, int pixel, __global float* dst) {  \
        float upperSums[4 * N];                                                                   \
        float lowerSums[4 * N];                                                                   \
        int guards[N];                                                                            \
        vstore##N(upper0, 0, upperSums);                                                          \
        vstore##N(upper1, 1, upperSums);                                                          \
        vstore##N(upper2, 2, upperSums);                                                          \
        vstore##N(upperWeight, 3, upperSums);                                                     \
        vstore##N(lower0, 0, lowerSums);                                                          \
        vstore##N(lower1, 1, lowerSums);                                                          \
        vstore##N(lower2, 2, lowerSums);                                                          \
        vstore##N(lowerWeight, 3, lowerSums);                                                     \
        vstore##N(guarded, 0, guards);                                                            \
        for (int k = 0; k < N; ++k) {                                                             \
            const float4 upper = (float4)(vload3(k, upperSums), upperSums[3 * N + k]);            \
            const float4 lower = (float4)(vload3(k, lowerSums), lowerSums[3 * N + k]);            \
            vstore3(blend(guards[k] != 0, upper, lower, coc[pixel + k], m, max_blur_radius),      \
                    pixel + k, dst);                                                              \
        }                                                                                         \
    }                                                                                             \
                                                                                                  \
    inline void blurUnguardedStrip##N(__global const float* src, __global float* dst, int width,  \
                                      __global const float* mask, __global const float* coc,      \
                                      int max_blur_radius, int pixel, int m) {                    \
        const int r = m + 1;                                                                      \
        const int side = 2 * r + 1;                                                               \
        const int first = pixel - mad24(r, width, r);                                             \
        __global const float* upperMask = mask + r * MASK_ROW_FLOATS;                             \
        __global const float* lowerMask = mask + (r - 1) * MASK_ROW_FLOATS;                       \
        float##N upper0 = 0.0f, upper1 = 0.0f, upper2 = 0.0f;                                     \
        float##N lower0 = 0.0f, lower1 = 0.0f, lower2 = 0.0f;                                     \
        float lowerWeight = 0.0f;                                                                 \
        for (int j = 0; j < side; ++j) {                                                          \
            __global const float* srcRow = src + 3 * mad24(j, width, first);                      \
            __global const float* upperRow = upperMask + 3 * j * side;                            \
            __global const float* lowerRow = lowerMask + 3 * (j - 1) * (side - 2);                \
            const bool inner = j > 0 && j < side - 1;                                             \
            for (int i = 0; i < side; ++i) {                                                      \
                const float u = upperRow[3 * i];                                                  \
                __global const float* p = srcRow + 3 * i;                                         \
                const float##N p0 = vload##N(0, p);                                               \
                const float##N p1 = vload##N(1, p);                                               \
                const float##N p2 = vload##N(2, p);                                               \
                upper0 += u * p0;                                                                 \
                upper1 += u * p1;                                                                 \
                upper2 += u * p2;                                                                 \
                if (inner && i > 0 && i < side - 1) {                                             \
                    const float l = lowerRow[3 * (i - 1)] * u;                                    \
                    lower0 += l * p0;                                                             \
                    lower1 += l * p1;                                                             \
                    lower2 += l * p2;                                                             \
                    lowerWeight += l;                                                             \
                }                                                                                 \
            }                                                                                     \
        }                                                                                         \
        storeStrip##N(upper0, upper1, upper2, (float##N)(0.0f), lower0, lower1, lower2,           \
                      (float##N)(lowerWeight), (int##N)(0), coc, m, max_blur_radius, pixel, dst); \
    }                                                                                             \
                                                                                                  \
    inline void blurGuardedStrip##N(__global const float* src, __global float* dst, int width,    \
                                    __global const float* mask, __global const float* coc,        \
                                    int max_blur_radius, int pixel, int m, int##N guarded) {      \
        const int r = m + 1;                                                                      \
        const int side = 2 * r + 1;                                                               \
        const int first = pixel - mad24(r, width, r);                                             \
        const float##N c0 = vload##N(0, coc + pixel);                                             \
        __global const float* upperMask = mask + r * MASK_ROW_FLOATS;                             \
        __global const float* lowerMask = mask + (r - 1) * MASK_ROW_FLOATS;                       \
        float##N upper0 = 0.0f, upper1 = 0.0f, upper2 = 0.0f, upperWeight = 0.0f;                 \
        float##N lower0 = 0.0f, lower1 = 0.0f, lower2 = 0.0f, lowerWeight = 0.0f;                 \
        for (int j = 0; j < side; ++j) {                                                          \
            const int rowStart = mad24(j, width, first);                                          \
            __global const float* srcRow = src + 3 * rowStart;                                    \
            __global const float* cocRow = coc + rowStart;                                        \
            __global const float* upperRow = upperMask + 3 * j * side;                            \
            __global const float* lowerRow = lowerMask + 3 * (j - 1) * (side - 2);                \
            const bool inner = j > 0 && j < side - 1;                                             \
            for (int i = 0; i < side; ++i) {                                                      \
                const float w = upperRow[3 * i];                                                  \
                const float##N e = similarity##N(c0, vload##N(0, cocRow + i));                    \
                const float##N u = select((float##N)(w), w * e, guarded);                         \
                __global const float* p = srcRow + 3 * i;                                         \
                const float##N p0 = vload##N(0, p);                                               \
                const float##N p1 = vload##N(1, p);                                               \
                const float##N p2 = vload##N(2, p);                                               \
                upper0 += SPREAD##N##_0(u) * p0;                                                  \
                upper1 += SPREAD##N##_1(u) * p1;                                                  \
                upper2 += SPREAD##N##_2(u) * p2;                                                  \
                upperWeight += u;                                                                 \
                if (inner && i > 0 && i < side - 1) {                                             \
                    const float##N l = lowerRow[3 * (i - 1)] * select((float##N)(w), e, guarded); \
                    lower0 += SPREAD##N##_0(l) * p0;                                              \
                    lower1 += SPREAD##N##_1(l) * p1;                                              \
                    lower2 += SPREAD##N##_2(l) * p2;                                              \
                    lowerWeight += l;                                                             \
                }                                                                                 \
            }                                                                                     \
        }                                                                                         \
        storeStrip##N(upper0, upper1, upper2, upperWeight, lower0, lower1, lower2, lowerWeight,   \
                      guarded, coc, m, max_blur_radius, pixel, dst);                              \
    }                                                                                             \
                                                                                                  \
    inline bool blurStrip##N(__global const uchar* radius_mat, __global const float* src,         \
                             __global float* dst, int width, __global const float* mask,          \
                             __global const float* coc, int max_blur_radius, int pixel) {         \
        const int m = radius_mat[pixel];                                                          \
        for (int k = 1; k < N; ++k) {                                                             \
            if (radius_mat[pixel + k] != m) return false;                                         \
        }                                                                                         \
        /* A pixel of radius 0 or 1 guards itself; else the edge guard of pixel k looks at */     \
        /* columns k ... k + side - 1 of the strip's joint window. */                             \
        int##N guarded = (int##N)(-1);                                                            \
        if (m > 1) {                                                                              \
            const int r = m + 1;                                                                  \
            const int side = 2 * r + 1;                                                           \
            const uint sharp =                                                                    \
                sharpColumns(radius_mat + pixel - mad24(r, width, r), width, side, side + N - 1); \
            if (sharp == 0) {                                                                     \
                blurUnguardedStrip##N(src, dst, width, mask, coc, max_blur_radius, pixel, m);     \
                return true;                                                                      \
            }                                                                                     \
            const uint##N lanes = (uint##N)(sharp) >> LANES##N;                                   \
            guarded = (lanes & (uint##N)((1u << side) - 1u)) != (uint##N)(0);                     \
        }                                                                                         \
        blurGuardedStrip##N(src, dst, width, mask, coc, max_blur_radius, pixel, m, guarded);      \
        return true;                                                                              \
    }

#define LANES16 (uint16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
#define LANES4 (uint4)(0, 1, 2, 3)

#if ITEM_PIXELS > 1
DEFINE_BLUR_STRIP(16)
DEFINE_BLUR_STRIP(4)
#endif

// Each work item blurs ITEM_PIXELS neighbouring pixels of a row. Beyond one, 16 at a time: as one
// strip when all 16 have the same radius, else in strips of four, else pixel by pixel.
__kernel void blur_kl(__global const uchar* radius_mat, __global const float* src,
                      __global float* dst, int width, int height, __global const float* mask,
                      __global const float* coc, int max_blur_radius) {
#if ITEM_PIXELS == 1
    blurPixel(radius_mat, src, dst, width, height, mask, coc, max_blur_radius, get_global_id(0),
              get_global_id(1));
#else
    const int x0 = get_global_id(0) * ITEM_PIXELS;
    const int y = get_global_id(1);
    const bool inner = y >= BORDER && y < height - BORDER;
    for (int x = x0; x < x0 + ITEM_PIXELS; x += 16) {
        const int pixel = mad24(y, width, x);
        if (inner && x >= BORDER && x + 16 <= width - BORDER &&
            blurStrip16(radius_mat, src, dst, width, mask, coc, max_blur_radius, pixel)) {
            continue;
        }
        for (int k = 0; k < 16; k += 4) {
            if (inner && x + k >= BORDER && x + k + 4 <= width - BORDER &&
                blurStrip4(radius_mat, src, dst, width, mask, coc, max_blur_radius, pixel + k)) {
                continue;
            }
            for (int n = x + k; n < x + k + 4; ++n) {
                blurPixel(radius_mat, src, dst, width, height, mask, coc, max_blur_radius, n, y);
            }
        }
    }
#endif
}
