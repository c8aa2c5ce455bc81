// The in-focus mask: how much of a working pixel keeps the sharp photograph, for the classic and
// the layered render alike.
#pragma once

#include <opencv2/core.hpp>

namespace zeb {

// Below this CoC a pixel counts as part of the focus plane and gets sharp weight.
constexpr float kSharpCoc = 0.3f;

// The weight of a CoC at most kSharpCoc: full at 0, falling linearly to none at kSharpCoc, times
// `keep`, the share of the pixel that stays in the in-focus blend (the layered render gives the
// rest to its near field). A loop of it vectorises where GCC keeps the division of
// sharpMaskValue behind its choice.
inline uchar sharpMaskRamp(float coc, float keep) {
    const double value = (kSharpCoc - coc) / kSharpCoc * keep * 255.0;
    return static_cast<uchar>(static_cast<int>(value));
}

// sharpMaskRamp, and none from kSharpCoc on. Both sides of the choice are computed and one is
// taken, so that a loop of these vectorises.
inline uchar sharpMaskValue(float coc, float keep = 1.0f) {
    const double value = (kSharpCoc - coc) / kSharpCoc * keep * 255.0;
    return static_cast<uchar>(static_cast<int>(coc < kSharpCoc ? value : 0.0));
}

}  // namespace zeb
