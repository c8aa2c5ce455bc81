// Lens settings of the refocus engine: the iris that shapes out-of-focus highlights, how bright
// those highlights come out, and the zone of sharpness around the focus plane. The defaults are
// the built-in lens: a nine-bladed iris, exposure gain 6 and a focus plane of zero depth.
#pragma once

namespace zeb {

// The iris. Angles run from the direction of increasing column towards increasing row, i.e.
// clockwise on screen.
struct ApertureShape {
    // Blade count of a round iris.
    static constexpr int kCircle = 0;
    static constexpr int kMinBlades = 5;
    static constexpr int kMaxBlades = 16;
    // Rotations are accepted from -kMaxRotation to kMaxRotation degrees.
    static constexpr double kMaxRotation = 360.0;
    // Direction of the first corner at rotation 0, in degrees.
    static constexpr double kFirstCorner = 5.0;

    int blades = 9;          // kMinBlades to kMaxBlades, or kCircle
    double rotation = 0.0;   // degrees added to kFirstCorner
    double roundness = 0.0;  // 0 straight blade edges, 1 arcs that make the iris a circle

    bool operator==(const ApertureShape& o) const {
        return blades == o.blades && rotation == o.rotation && roundness == o.roundness;
    }
    bool operator!=(const ApertureShape& o) const { return !(*this == o); }
    bool valid() const {
        return (blades == kCircle || (blades >= kMinBlades && blades <= kMaxBlades)) &&
               rotation >= -kMaxRotation && rotation <= kMaxRotation && roundness >= 0.0 &&
               roundness <= 1.0;
    }
};

// Highlight strength: the gain g of the exposure domain exp(v g / 255) in which the blur
// averages. The higher g, the more a bright point outweighs its dark surroundings; 0 averages the
// 8-bit values themselves, a plain linear blur.
inline constexpr double kDefaultHighlightGain = 6.0;
inline constexpr double kMaxHighlightGain = 12.0;

// The zone of sharpness. Depth codes grow towards the camera (bright = near).
struct FocusRange {
    static constexpr float kMaxDepth = 255.0f;
    static constexpr float kMaxStrength = 2.0f;

    // Width of the band of depth codes centred on the focus depth whose CoC is 0, 0 to kMaxDepth.
    float depth = 0.0f;
    // Scale of the CoC in front of (nearer than) and behind the focus plane, 0 to kMaxStrength:
    // 0 keeps that side sharp, 2 blurs it twice as much, up to the largest blur (CoC 1).
    float front = 1.0f;
    float behind = 1.0f;

    bool operator==(const FocusRange& o) const {
        return depth == o.depth && front == o.front && behind == o.behind;
    }
    bool valid() const {
        return depth >= 0.0f && depth <= kMaxDepth && front >= 0.0f && front <= kMaxStrength &&
               behind >= 0.0f && behind <= kMaxStrength;
    }
};

// How a render treats depth edges. Classic gathers each pixel's blur within its own circle of
// confusion and blends the sharp photograph back around the focus plane. Layered splits the scene
// at the focus plane: a blurred foreground spreads over what lies behind it, the background hidden
// under it is filled in before it is blurred, and in-focus edges follow the photograph's own.
enum class RenderMode { kClassic = 0, kLayered = 1 };

}  // namespace zeb
