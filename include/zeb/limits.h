// The refocus engine's limits: the largest blur, the f-numbers it serves and the depth-map sizes
// its blur buffers hold. The engine, its point blur and the blur kernel are built from these.
#pragma once

#include <cstdint>

namespace zeb {

// Largest blur radius, in depth-map pixels, reached at f-number kFullApertureFNumber; a render
// blurs with the radius trunc(kMaxBlurRadius / f-number).
inline constexpr int kMaxBlurRadius = 7;

// The f-number of the largest radius; the aperture masks are made for it.
inline constexpr double kFullApertureFNumber = 1.0;

// F-numbers must lie above this one: at or below it the radius would pass kMaxBlurRadius (7/8).
inline constexpr double kFNumberFloor = kMaxBlurRadius / (kMaxBlurRadius + 1.0);

// Replicated frame around the working image in the blur buffers, pixels on each side; it holds
// the largest window the blur reads (radius kMaxBlurRadius + 1).
inline constexpr int kBlurFrame = 15;

// Three-float elements per row of the packed aperture-mask table.
inline constexpr int kMaskRowLength = 300;

// The size zeb_refocus_init() sizes the blur buffers for.
inline constexpr int kDefaultInitWidth = 4160;
inline constexpr int kDefaultInitHeight = 3120;

// True when a depth map of width x height, with its frame, fits blur buffers made for initWidth x
// initHeight: 12 * (w + 30) * (h + 30) <= 4 * initWidth * initHeight.
constexpr bool depthFitsBuffers(int width, int height, int initWidth, int initHeight) {
    if (width <= 0 || height <= 0 || initWidth <= 0 || initHeight <= 0) return false;
    // Divided by 12, so that neither side can wrap for any int sizes (both stay below 2^63).
    const uint64_t framed =
        (uint64_t(width) + 2 * kBlurFrame) * (uint64_t(height) + 2 * kBlurFrame);
    return framed <= uint64_t(initWidth) * uint64_t(initHeight) / 3;
}

// The blur reads the masks of radius m and m + 1: a row holds the mask one above the largest.
static_assert((2 * kMaxBlurRadius + 3) * (2 * kMaxBlurRadius + 3) <= kMaskRowLength,
              "a mask row holds the largest mask the blur reads");
static_assert(kBlurFrame >= kMaxBlurRadius + 1, "the frame holds the largest window");

}  // namespace zeb
