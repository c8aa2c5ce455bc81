// The working-size fields of the layered render, as gathers: each work item sums, for its own
// pixel, what every sample around it spreads there, with the weights and rules of the host passes
// (layered_fields.h), so that the two give the same fields within float rounding.
//
// Layouts (row-major, width x height pixels, no frame: a sample outside the image is the nearest
// edge pixel, as the host passes repeat the edge):
//   samples   float4 per pixel: the exposure colour and the signed radius; far_input turns it
//             into the far field's input (the hidden background's colour and radius under the
//             near field)
//   taps      maxLevel + 1 squares of side 2 maxLevel + 1: the weight that a sample of level k
//             at offset (dx, dy) from a pixel gives that pixel is at (maxLevel + dy, maxLevel + dx)
//             of square k, zero outside its aperture (ApertureTaps)
//   reach     int per tile of TILE x TILE pixels: the widest window of the samples that reach it
//   near      ushort4 per pixel: premultiplied colour and coverage, scaled by 257 (65535 for 1)
//   far       float3 per pixel
//   hidden    float4 per pixel of the half size: the push-pull's finest level
//
// The host passes the constants of the near field, the occlusion rule and the tile side at build
// time (-DNEAR_START, -DBEHIND_COVER, -DIN_FOCUS_RADIUS, -DTILE); the radius from which a sample
// lies wholly in the near field, which depends on the render, is an argument (`nearRadius`).

#if !defined(NEAR_START) || !defined(BEHIND_COVER) || !defined(IN_FOCUS_RADIUS) || !defined(TILE)
#error "build with the layered fields' constants"
#endif

// The level that a radius interpolates: m = floor(|radius|) and m + 1 with weight blend.
inline int levelOf(float radius, int maxLevel, float* blend) {
    const float a = fmin(fabs(radius), (float)maxLevel);
    const int m = min((int)a, maxLevel - 1);
    *blend = a - (float)m;
    return m;
}

inline float nearShare(float radius, float nearRadius) {
    return clamp((radius - NEAR_START) / (nearRadius - NEAR_START), 0.0f, 1.0f);
}

// The weight of a sample of level m (blend towards m + 1) at offset (dx, dy) from the pixel it
// spreads over; `centre` points at the middle of square 0.
inline float tapWeight(__global const float* centre, int square, int side, int m, float blend,
                       int dx, int dy) {
    const int at = mad24(dy, side, dx);
    const float lower = centre[mad24(m, square, at)];
    const float upper = centre[mad24(m + 1, square, at)];
    return (1.0f - blend) * lower + blend * upper;
}

// Per tile, the widest window (level + 1) of the samples whose window reaches some pixel of it
// and whose radius is above `low`; 0 when none does.
__kernel void layered_reach(__global const float4* samples, int width, int height, int maxLevel,
                            float low, __global int* reach) {
    const int tilesX = (width + TILE - 1) / TILE;
    const int tx = get_global_id(0);
    const int ty = get_global_id(1);
    if (tx >= tilesX || ty * TILE >= height) return;
    const int x0 = tx * TILE, x1 = min(x0 + TILE, width) - 1;
    const int y0 = ty * TILE, y1 = min(y0 + TILE, height) - 1;
    int widest = 0;
    for (int qy = y0 - maxLevel; qy <= y1 + maxLevel; ++qy) {
        const int rowAt = mul24(clamp(qy, 0, height - 1), width);
        const int ey = max(max(y0 - qy, qy - y1), 0);
        for (int qx = x0 - maxLevel; qx <= x1 + maxLevel; ++qx) {
            const float r = samples[rowAt + clamp(qx, 0, width - 1)].w;
            if (!(r > low)) continue;
            float blend;
            const int window = levelOf(r, maxLevel, &blend) + 1;
            const int ex = max(max(x0 - qx, qx - x1), 0);
            if (max(ex, ey) <= window) widest = max(widest, window);
        }
    }
    reach[mad24(ty, tilesX, tx)] = widest;
}

// The near field: every sample in front of the focus plane spreads its share of its colour over
// its own aperture, unit energy; the pixel keeps the normalised colour, back from the exposure
// domain of gain `gain`, premultiplied by the coverage min(weight, 1).
__kernel void layered_near(__global const float4* samples, __global const float* taps,
                           int maxLevel, __global const int* reach, int width, int height,
                           float gain, float nearRadius, __global ushort4* near) {
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= width || y >= height) return;
    const int window = reach[mad24(y / TILE, (width + TILE - 1) / TILE, x / TILE)];
    const int side = 2 * maxLevel + 1;
    const int square = side * side;
    __global const float* centre = taps + mad24(maxLevel, side, maxLevel);
    float4 sum = (float4)(0.0f);
    for (int dy = -window; dy <= window; ++dy) {
        __global const float4* row = samples + mul24(clamp(y + dy, 0, height - 1), width);
        for (int dx = -window; dx <= window; ++dx) {
            const float4 s = row[clamp(x + dx, 0, width - 1)];
            if (!(s.w > NEAR_START)) continue;
            float blend;
            const int m = levelOf(s.w, maxLevel, &blend);
            const float w =
                nearShare(s.w, nearRadius) * tapWeight(centre, square, side, m, blend, dx, dy);
            sum += w * (float4)(s.xyz, 1.0f);
        }
    }
    ushort4 out = (ushort4)(0);
    if (sum.w > 0.0f) {
        const float cover = fmin(sum.w, 1.0f);
        float3 colour = sum.xyz / sum.w;
        if (gain > 0.0f) colour = log(colour) * (255.0f / gain);
        const float3 value = clamp(colour, 0.0f, 255.0f) * (cover * 257.0f);
        out = (ushort4)(convert_ushort3_sat_rte(value), convert_ushort_sat_rte(cover * 65535.0f));
    }
    near[mad24(y, width, x)] = out;
}

// The push-pull's finest level enlarged bilinearly at pixel (x, y), as the host's hiddenAt.
inline float4 hiddenAt(__global const float4* hidden, int hiddenWidth, int hiddenHeight, int x,
                       int y) {
    const float px = clamp((float)x * 0.5f - 0.25f, 0.0f, (float)(hiddenWidth - 1));
    const float py = clamp((float)y * 0.5f - 0.25f, 0.0f, (float)(hiddenHeight - 1));
    const int x0 = (int)px, y0 = (int)py;
    const int x1 = min(x0 + 1, hiddenWidth - 1), y1 = min(y0 + 1, hiddenHeight - 1);
    const float wx = px - (float)x0, wy = py - (float)y0;
    __global const float4* upper = hidden + mul24(y0, hiddenWidth);
    __global const float4* lower = hidden + mul24(y1, hiddenWidth);
    return (upper[x0] * (1.0f - wx) + upper[x1] * wx) * (1.0f - wy) +
           (lower[x0] * (1.0f - wx) + lower[x1] * wx) * wy;
}

// The far field's input in place: a pixel wholly in the near field takes the hidden background's
// colour and radius; `hiddenWidth` is 0 when nothing is hidden.
__kernel void layered_far_input(__global float4* samples, int width, int height,
                                __global const float4* hidden, int hiddenWidth, int hiddenHeight,
                                float nearRadius) {
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= width || y >= height || hiddenWidth == 0) return;
    const int pixel = mad24(y, width, x);
    if (samples[pixel].w > nearRadius) {
        samples[pixel] = hiddenAt(hidden, hiddenWidth, hiddenHeight, x, y);
    }
}

// The far field with the occlusion rule: a sample counts where its own aperture covers the pixel,
// but a sample farther than the pixel only within the pixel's own radius. An in-focus pixel that
// farther samples cover enough takes what they show instead.
__kernel void layered_far(__global const float4* samples, __global const float* taps,
                          int maxLevel, __global const int* reach, int width, int height,
                          __global float* far) {
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= width || y >= height) return;
    const int pixel = mad24(y, width, x);
    const int window = reach[mad24(y / TILE, (width + TILE - 1) / TILE, x / TILE)];
    const int side = 2 * maxLevel + 1;
    const int square = side * side;
    __global const float* centre = taps + mad24(maxLevel, side, maxLevel);
    const float4 own = samples[pixel];
    const float ownReach = (fabs(own.w) + 0.5f) * (fabs(own.w) + 0.5f);
    const bool inFocus = fabs(own.w) < IN_FOCUS_RADIUS;
    float4 counted = (float4)(0.0f);
    float4 behind = (float4)(0.0f);
    for (int dy = -window; dy <= window; ++dy) {
        __global const float4* row = samples + mul24(clamp(y + dy, 0, height - 1), width);
        for (int dx = -window; dx <= window; ++dx) {
            const float4 s = row[clamp(x + dx, 0, width - 1)];
            float blend;
            const int m = levelOf(s.w, maxLevel, &blend);
            const float w = tapWeight(centre, square, side, m, blend, dx, dy);
            const float4 weighted = w * (float4)(s.xyz, 1.0f);
            const bool farther = s.w < own.w;
            if (!farther || (float)(dx * dx + dy * dy) <= ownReach) counted += weighted;
            if (inFocus && farther) behind += weighted;
        }
    }
    const float4 use = inFocus && behind.w > BEHIND_COVER ? behind : counted;
    vstore3(use.w > 0.0f ? use.xyz / use.w : own.xyz, pixel, far);
}
