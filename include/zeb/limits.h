// The refocus engine's limits for C++ callers: the largest blur, the f-numbers it serves and the
// depth-map sizes its blur buffers hold. The C interface states the same in zeb/engine.h.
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

// Pixels the blur buffers add to each dimension of a depth map, around it.
inline constexpr int kCapacityMargin = 30;

// The size zeb_refocus_init() sizes the blur buffers for.
inline constexpr int kDefaultInitWidth = 4160;
inline constexpr int kDefaultInitHeight = 3120;

// True when a depth map of width x height, with its frame, fits blur buffers made for initWidth x
// initHeight: 12 * (w + 30) * (h + 30) <= 4 * initWidth * initHeight.
constexpr bool depthFitsBuffers(int width, int height, int initWidth, int initHeight) {
    if (width <= 0 || height <= 0 || initWidth <= 0 || initHeight <= 0) return false;
    // Divided by 12, so that neither side can wrap for any int sizes (both stay below 2^63).
    const uint64_t framed =
        (uint64_t(width) + kCapacityMargin) * (uint64_t(height) + kCapacityMargin);
    return framed <= uint64_t(initWidth) * uint64_t(initHeight) / 3;
}

}  // namespace zeb
