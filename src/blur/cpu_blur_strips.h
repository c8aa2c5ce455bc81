// Strips of neighbouring output pixels of the CPU point blur, one pixel per vector lane: when the
// pixels of a strip share their radius, they share every mask weight, so each window tap is one
// broadcast weight against a vector of neighbouring source pixels, and two vectors side by side
// keep the processor's multiply-adds busy. The widest vectors the
// processor has are chosen at run time (AVX-512 or AVX2 with FMA on x86-64; 4 lanes otherwise:
// NEON on arm64).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb {

// The framed planes of a scene, all of one geometry (`step` elements a row).
struct StripPlanes {
    const float* colour[3];  // B, G, R
    const float* coc;
    const uint8_t* reach;  // how many squares of radius 0 ... R + 1 around a pixel hold a sharp one
    size_t step;
    int levels;  // R + 2
    int maxBlurRadius;
};

// The weights of the window of one radius r (side 2r + 1): rows of `stride` floats.
struct StripWindow {
    const float* upper;
    const float* lower;
    const float* lowerTimesUpper;
    int stride;
    float lowerTimesUpperSum;
};

// The widest vector this processor runs: 16, 8 or 4 pixels.
int widestStrip();

// Blurs `lanes` pixels (32, 16, 8 or 4, at most twice widestStrip(): two vectors side by side) from
// framed pixel (bx, by) on, all of radius m with `window` the window of radius m + 1, into `dst`
// (three floats a pixel).
void blurStrip(int lanes, const StripPlanes& planes, const StripWindow& window, int m, int bx,
               int by, float* dst);

}  // namespace zeb
