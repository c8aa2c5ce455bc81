// The working-size fields of the layered render as gathers, the Vulkan compute version of
// layered_kl.cl (which says what each pass computes, and the layouts): one shader, the pass chosen
// by a push constant, so that the passes share one pipeline.
//
//   pass 0, 3  the reach per tile (over tiles): 0 of the near field's samples, 3 of all
//   pass 1     the near field (over pixels)
//   pass 2     the far field's input in place (over pixels)
//   pass 4     the far field (over pixels)
//
// The near field's 16-bit values go two to a word, the first in the low half, as the host's
// CV_16UC4 lies in memory.
#version 450

layout(local_size_x = 16, local_size_y = 16) in;
layout(constant_id = 0) const float NEAR_START = 0.5;
layout(constant_id = 1) const float BEHIND_COVER = 0.02;
layout(constant_id = 2) const float IN_FOCUS_RADIUS = 1.0;
const int TILE = 16;

layout(std430, set = 0, binding = 0) buffer Samples { vec4 samples[]; };
layout(std430, set = 0, binding = 1) readonly buffer Taps { float taps[]; };
layout(std430, set = 0, binding = 2) buffer Reach { int reach[]; };
layout(std430, set = 0, binding = 3) writeonly buffer Near { uint near[]; };
layout(std430, set = 0, binding = 4) writeonly buffer Far { float far[]; };
layout(std430, set = 0, binding = 5) readonly buffer Hidden { vec4 hidden[]; };

layout(push_constant) uniform Pass {
    int width;
    int height;
    int maxLevel;
    int pass;
    int hiddenWidth;
    int hiddenHeight;
    float gain;
    float nearRadius;  // from which a sample lies wholly in the near field
} params;

int tilesX() { return (params.width + TILE - 1) / TILE; }

// The level that a radius interpolates: m = floor(|radius|) and m + 1 with weight blend.
int levelOf(float radius, out float blend) {
    const float a = min(abs(radius), float(params.maxLevel));
    const int m = min(int(a), params.maxLevel - 1);
    blend = a - float(m);
    return m;
}

// The weight of a sample of level m at offset (dx, dy) from the pixel it spreads over.
float tapWeight(int m, float blend, int dx, int dy) {
    const int side = 2 * params.maxLevel + 1;
    const int at = (params.maxLevel + dy) * side + params.maxLevel + dx;
    return (1.0 - blend) * taps[m * side * side + at] + blend * taps[(m + 1) * side * side + at];
}

vec4 sampleAt(int x, int y) {
    return samples[clamp(y, 0, params.height - 1) * params.width + clamp(x, 0, params.width - 1)];
}

void tileReach(ivec2 tile, float low, int into) {
    if (tile.x >= tilesX() || tile.y * TILE >= params.height) return;
    const ivec2 first = tile * TILE;
    const ivec2 last = min(first + TILE, ivec2(params.width, params.height)) - 1;
    int widest = 0;
    for (int qy = first.y - params.maxLevel; qy <= last.y + params.maxLevel; ++qy) {
        const int ey = max(max(first.y - qy, qy - last.y), 0);
        for (int qx = first.x - params.maxLevel; qx <= last.x + params.maxLevel; ++qx) {
            const float r = sampleAt(qx, qy).w;
            if (!(r > low)) continue;
            float blend;
            const int window = levelOf(r, blend) + 1;
            const int ex = max(max(first.x - qx, qx - last.x), 0);
            if (max(ex, ey) <= window) widest = max(widest, window);
        }
    }
    reach[into + tile.y * tilesX() + tile.x] = widest;
}

int windowAt(ivec2 p, int from) { return reach[from + (p.y / TILE) * tilesX() + p.x / TILE]; }

uint saturated(float v) { return uint(clamp(roundEven(v), 0.0, 65535.0)); }

void nearField(ivec2 p) {
    const int window = windowAt(p, 0);
    vec4 sum = vec4(0.0);
    for (int dy = -window; dy <= window; ++dy) {
        for (int dx = -window; dx <= window; ++dx) {
            const vec4 s = sampleAt(p.x + dx, p.y + dy);
            if (!(s.w > NEAR_START)) continue;
            float blend;
            const int m = levelOf(s.w, blend);
            const float share =
                clamp((s.w - NEAR_START) / (params.nearRadius - NEAR_START), 0.0, 1.0);
            sum += share * tapWeight(m, blend, dx, dy) * vec4(s.xyz, 1.0);
        }
    }
    uvec4 out16 = uvec4(0);
    if (sum.w > 0.0) {
        const float cover = min(sum.w, 1.0);
        vec3 colour = sum.xyz / sum.w;
        if (params.gain > 0.0) colour = log(colour) * (255.0 / params.gain);
        const vec3 value = clamp(colour, 0.0, 255.0) * (cover * 257.0);
        out16 = uvec4(saturated(value.x), saturated(value.y), saturated(value.z),
                      saturated(cover * 65535.0));
    }
    const int pixel = p.y * params.width + p.x;
    near[2 * pixel] = out16.x | (out16.y << 16);
    near[2 * pixel + 1] = out16.z | (out16.w << 16);
}

vec4 hiddenAt(ivec2 p) {
    const vec2 pos = clamp(vec2(p) * 0.5 - 0.25, vec2(0.0),
                           vec2(params.hiddenWidth - 1, params.hiddenHeight - 1));
    const ivec2 p0 = ivec2(pos);
    const ivec2 p1 = min(p0 + 1, ivec2(params.hiddenWidth - 1, params.hiddenHeight - 1));
    const vec2 w = pos - vec2(p0);
    const vec4 upper = hidden[p0.y * params.hiddenWidth + p0.x] * (1.0 - w.x) +
                       hidden[p0.y * params.hiddenWidth + p1.x] * w.x;
    const vec4 lower = hidden[p1.y * params.hiddenWidth + p0.x] * (1.0 - w.x) +
                       hidden[p1.y * params.hiddenWidth + p1.x] * w.x;
    return upper * (1.0 - w.y) + lower * w.y;
}

void farInput(ivec2 p) {
    const int pixel = p.y * params.width + p.x;
    if (params.hiddenWidth > 0 && samples[pixel].w > params.nearRadius) {
        samples[pixel] = hiddenAt(p);
    }
}

void farField(ivec2 p) {
    const int window = windowAt(p, tilesX() * ((params.height + TILE - 1) / TILE));
    const int pixel = p.y * params.width + p.x;
    const vec4 own = samples[pixel];
    const float ownReach = (abs(own.w) + 0.5) * (abs(own.w) + 0.5);
    const bool inFocus = abs(own.w) < IN_FOCUS_RADIUS;
    vec4 counted = vec4(0.0);
    vec4 behind = vec4(0.0);
    for (int dy = -window; dy <= window; ++dy) {
        for (int dx = -window; dx <= window; ++dx) {
            const vec4 s = sampleAt(p.x + dx, p.y + dy);
            float blend;
            const int m = levelOf(s.w, blend);
            const vec4 weighted = tapWeight(m, blend, dx, dy) * vec4(s.xyz, 1.0);
            const bool farther = s.w < own.w;
            if (!farther || float(dx * dx + dy * dy) <= ownReach) counted += weighted;
            if (inFocus && farther) behind += weighted;
        }
    }
    const vec4 use = inFocus && behind.w > BEHIND_COVER ? behind : counted;
    const vec3 value = use.w > 0.0 ? use.xyz / use.w : own.xyz;
    far[3 * pixel] = value.x;
    far[3 * pixel + 1] = value.y;
    far[3 * pixel + 2] = value.z;
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    const int tiles = tilesX() * ((params.height + TILE - 1) / TILE);
    if (params.pass == 0) {
        tileReach(p, NEAR_START, 0);
        return;
    }
    if (params.pass == 3) {
        tileReach(p, -3.402823e38, tiles);
        return;
    }
    if (p.x >= params.width || p.y >= params.height) return;
    if (params.pass == 1) {
        nearField(p);
    } else if (params.pass == 2) {
        farInput(p);
    } else {
        farField(p);
    }
}
