// Variable-radius aperture blur, the Vulkan compute version of blur_kl.cl.
//
// Every interior pixel of the bordered image is blurred with two aperture masks: the one of its
// integer radius m (radius map) and the next larger one, m + 1. The two weighted averages are
// blended linearly by the fractional part of the exact radius coc * max_blur_radius. Near sharp
// regions (some pixel of the window has a radius of at most 1) the neighbours are additionally
// weighted by how close their CoC is to the centre's, so that sharp and blurred areas do not bleed
// into each other.
//
// Layouts (row-major, rows back to back, width x height bordered pixels):
//   radius_bytes  one byte per pixel, four to a word, the first in the low byte
//   src, dst      three floats per pixel
//   coc           one float per pixel
//   mask          one row of MASK_LEN floats per radius k; element i < (2k + 1)^2 is the weight at
//                 row i / (2k + 1), column i % (2k + 1)
//
// A work group blurs a block of GROUP_W x GROUP_H pixels. It first copies the block and REACH
// pixels around it (colour with the CoC in one vec4, and the radius) into shared memory, where
// every window of the block then reads it: the neighbouring windows overlap almost entirely, so
// each pixel comes from the buffers once per group instead of once per window tap. Beside the
// tile it keeps one bit per tile pixel of radius at most 1, a word per tile row, so that the edge
// guard tests a window row at once. The host keeps every radius below REACH, so that a window
// (radius + 1) stays inside the tile, and REACH within the frame BORDER, so that the windows of
// interior pixels never reach past the image.
//
// The group counts its pixels with the edge guard set: where none has it, the whole group takes
// the plain masks' path, which computes no CoC similarity at all (a device runs both sides of a
// branch its pixels disagree on); a group with a guarded pixel takes the path that weighs by the
// similarity where the pixel is guarded. The similarity's eleven values are made once per group.
#version 450

layout(local_size_x_id = 0, local_size_y_id = 1) in;
layout(constant_id = 0) const int GROUP_W = 16;
layout(constant_id = 1) const int GROUP_H = 8;
layout(constant_id = 2) const int BORDER = 15;
layout(constant_id = 3) const int MASK_LEN = 300;
layout(constant_id = 4) const int REACH = 8;

layout(std430, set = 0, binding = 0) readonly buffer RadiusMap { uint radius_bytes[]; };
layout(std430, set = 0, binding = 1) readonly buffer Source { float src[]; };
layout(std430, set = 0, binding = 2) writeonly buffer Result { float dst[]; };
layout(std430, set = 0, binding = 3) readonly buffer MaskTable { float mask[]; };
layout(std430, set = 0, binding = 4) readonly buffer CocMap { float coc[]; };

layout(push_constant) uniform Dispatch {
    int width;
    int height;
    int max_blur_radius;
} params;

const int TILE_W = GROUP_W + 2 * REACH;
const int TILE_H = GROUP_H + 2 * REACH;
shared vec4 tilePixels[TILE_W * TILE_H];  // colour in xyz, CoC in w
shared uint tileRadius[TILE_W * TILE_H];
shared uint tileSharpRows[TILE_H];  // bit c: column c of the row has a radius of at most 1
shared uint groupGuarded;  // interior pixels of the block with the edge guard set
shared float similarities[11];  // similarity by quantised CoC difference

// CoC differences are quantised in steps of 1 / COC_SCALE before they weight a neighbour.
const float COC_SCALE = 10.0;
// Weight of a neighbour with CoC c for a centre with CoC c0: exp(-(d * d)) for the quantised CoC
// difference d = 0 ... 10 (CoC values lie in [0, 1]), from the group's table.
float similarity(float c0, float c) {
    const int d = clamp(int(abs(c0 - c) * COC_SCALE), 0, 10);
    return similarities[d];
}

uint radiusAt(int pixel) { return (radius_bytes[pixel >> 2] >> (8 * (pixel & 3))) & 0xffu; }

// Copies the block's tile into shared memory; positions beyond the image take its nearest pixel
// (no interior window reads them).
void loadTile(ivec2 origin) {
    const ivec2 last = ivec2(params.width - 1, params.height - 1);
    const int count = TILE_W * TILE_H;
    const int step = GROUP_W * GROUP_H;
    for (int i = int(gl_LocalInvocationIndex); i < count; i += step) {
        const ivec2 at = clamp(origin + ivec2(i % TILE_W, i / TILE_W), ivec2(0), last);
        const int pixel = at.y * params.width + at.x;
        tilePixels[i] = vec4(src[3 * pixel], src[3 * pixel + 1], src[3 * pixel + 2], coc[pixel]);
        const uint radius = radiusAt(pixel);
        tileRadius[i] = radius;
        if (radius <= 1u) atomicOr(tileSharpRows[i / TILE_W], 1u << uint(i % TILE_W));
    }
}

// Window taps of one pixel: weighted colour in xyz, weight sum in w. `first` is the window's
// top-left tile pixel, r its radius; with `similar` the CoC similarity weighs the taps of a
// `guarded` pixel, else (and always without) the plain masks do.
void accumulate(const int r, const int first, const float c0, const bool guarded,
                const bool similar, inout vec4 upper, inout vec4 lower) {
    const int side = 2 * r + 1;
    const int upperMask = r * MASK_LEN;
    const int lowerMask = (r - 1) * MASK_LEN;
    for (int j = 0; j < side; ++j) {
        const bool innerRow = j > 0 && j < side - 1;
        for (int i = 0; i < side; ++i) {
            const vec4 p = tilePixels[first + j * TILE_W + i];
            const vec4 weighted = vec4(p.xyz, 1.0);
            const float w = mask[upperMask + j * side + i];
            const bool weighs = similar && guarded;
            const float e = weighs ? similarity(c0, p.w) : w;
            const float u = weighs ? w * e : w;
            upper += u * weighted;
            if (innerRow && i > 0 && i < side - 1) {
                const float l = mask[lowerMask + (j - 1) * (side - 2) + (i - 1)] * e;
                lower += l * weighted;
            }
        }
    }
}

void main() {
    const ivec2 block = ivec2(gl_WorkGroupID.xy) * ivec2(GROUP_W, GROUP_H);
    const ivec2 origin = block - REACH;
    if (gl_LocalInvocationIndex < uint(TILE_H)) tileSharpRows[gl_LocalInvocationIndex] = 0u;
    if (gl_LocalInvocationIndex == 0u) groupGuarded = 0u;
    if (gl_LocalInvocationIndex < 11u) {
        const int d = int(gl_LocalInvocationIndex);
        similarities[d] = exp(-float(d * d));
    }
    barrier();
    // An empty image (the warm-up dispatch) has no tile to load.
    if (params.width > 0 && params.height > 0) loadTile(origin);
    barrier();

    const int x = int(gl_GlobalInvocationID.x);
    const int y = int(gl_GlobalInvocationID.y);
    const int width = params.width;
    const int height = params.height;
    const int pixel = y * width + x;
    const bool inColumns = x >= BORDER && x < width - BORDER && y < height;
    const bool interior = inColumns && y >= BORDER && y < height - BORDER;
    if (inColumns && !interior) {
        dst[3 * pixel] = src[3 * pixel];
        dst[3 * pixel + 1] = src[3 * pixel + 1];
        dst[3 * pixel + 2] = src[3 * pixel + 2];
    }

    const ivec2 local = ivec2(x, y) - origin;
    const int centre = local.y * TILE_W + local.x;
    const int m = interior ? int(tileRadius[centre]) : 0;
    const int r = m + 1;
    const int side = 2 * r + 1;

    // Edge guard: is any pixel of the window in or next to the sharp region?
    bool guarded = false;
    if (interior) {
        const uint columns = ((1u << uint(side)) - 1u) << uint(local.x - r);
        for (int j = local.y - r; j <= local.y + r; ++j) {
            if ((tileSharpRows[j] & columns) != 0u) guarded = true;
        }
        if (guarded) atomicAdd(groupGuarded, 1u);
    }
    barrier();
    if (!interior) return;
    // The whole group's guard state decides the weights' path once for all its pixels.
    const bool anyGuarded = groupGuarded != 0u;

    const float c0 = tilePixels[centre].w;
    const int first = centre - r * TILE_W - r;  // top-left pixel of the window in the tile
    vec4 upper = vec4(0.0);
    vec4 lower = vec4(0.0);
    if (anyGuarded) {
        accumulate(r, first, c0, guarded, true, upper, lower);
    } else {
        accumulate(r, first, c0, false, false, upper, lower);
    }

    // Without the guard the upper weights are the plain mask, whose sum counts as 1.
    const vec3 upperAverage = guarded ? upper.xyz / upper.w : upper.xyz;
    const vec3 lowerAverage = lower.xyz / lower.w;
    const float alpha = c0 * float(params.max_blur_radius) - float(m);
    const vec3 blurred = (1.0 - alpha) * lowerAverage + alpha * upperAverage;
    dst[3 * pixel] = blurred.x;
    dst[3 * pixel + 1] = blurred.y;
    dst[3 * pixel + 2] = blurred.z;
}
