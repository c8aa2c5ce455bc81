// The frame of replicated pixels around the working image in the blur buffers.
#pragma once

#include "zeb/limits.h"

namespace zeb {

// Pixels on each side; the frame holds the largest window the blur reads (radius
// kMaxBlurRadius + 1).
inline constexpr int kBlurFrame = 15;

static_assert(kBlurFrame >= kMaxBlurRadius + 1, "the frame holds the largest window");
static_assert(2 * kBlurFrame == kCapacityMargin, "the capacity rule counts the frame");

}  // namespace zeb
