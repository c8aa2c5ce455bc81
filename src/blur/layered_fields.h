// The working-resolution passes of the layered render: the picture is split at the focus plane
// into a near field, which spreads over what lies behind it, and a far field, which never spreads
// over anything nearer than itself. All images are at the working size; colours stay in the
// exposure domain until the last step.
#pragma once

#include <algorithm>
#include <opencv2/core.hpp>
#include <vector>

#include "blur/sharp_mask.h"

namespace zeb {

// A pixel in front of the focus plane joins the near field gradually as its signed radius grows
// from kNearFieldStart to the render's nearFieldRadius (the share of its colour that it spreads
// there); the rest of it stays with the in-focus blend of the far field and the photograph, so a
// surface that leaves the focus plane blurs without a seam. Above that radius it lies wholly in
// the near field, and the background behind it is hidden.
inline constexpr float kNearFieldStart = 0.5f;
inline constexpr float kNearFieldRadius = 2.0f;
// The shortest ramp from kNearFieldStart to wholly near.
inline constexpr float kNearFieldRamp = 0.25f;

// The radius from which a pixel lies wholly in the near field, for a render of largest radius
// `renderRadius`: kNearFieldRadius, or sooner where the sharp mask leaves the pixel sooner (its
// CoC reaching kSharpCoc). Beyond that the part that the near field does not take would be
// blurred in the far field, which the in-focus photograph replaces on the far side of the
// outline, and a slightly blurred foreground would keep a cut-out silhouette.
inline float nearFieldRadius(int renderRadius) {
    const float leavesSharp = kSharpCoc * float(renderRadius);
    return std::clamp(leavesSharp, kNearFieldStart + kNearFieldRamp, kNearFieldRadius);
}

// Without branches, so that loops of it run in vectors.
inline float nearFieldShare(float radius, float whollyNear = kNearFieldRadius) {
    const float t = (radius - kNearFieldStart) / (whollyNear - kNearFieldStart);
    return std::min(std::max(t, 0.0f), 1.0f);
}

// The far field's occlusion rule: an in-focus pixel (radius below kInFocusRadius) takes the
// background behind it once farther samples cover kBehindCover of it.
inline constexpr float kBehindCover = 0.02f;
inline constexpr float kInFocusRadius = 1.0f;

// The aperture masks of radius 0 ... n - 1 (mask k: (2k + 1)^2 weights, CV_32FC3 with equal
// channels) centred in squares of one common side, zero outside each mask: the weight that a
// sample of radius k gives a pixel at offset (dx, dy) from it is at (dy + kMax, dx + kMax).
struct ApertureTaps {
    int maxRadius = 0;           // n - 1
    int side = 0;                // 2 maxRadius + 1
    std::vector<float> weights;  // n squares of side x side
    // The radius from which a sample spreads wholly in the near field (nearFieldRadius).
    float nearRadius = kNearFieldRadius;

    void make(const std::vector<cv::Mat>& masks);
    const float* square(int k) const { return weights.data() + size_t(k) * side * side; }
};

// Signed blur radius in pixels (CV_32FC1): coc * maxRadius, positive in front of the focus plane
// (depth codes above focusDepth), negative behind it.
void signedRadius(const cv::Mat& coc, const cv::Mat& depth, float focusDepth, int maxRadius,
                  cv::Mat& radius);

// The near field, scattered: every near-field sample spreads over its own aperture (mask
// interpolated at its radius, unit energy), and each pixel sums what covers it. The samples
// spread along rows into bands of rows that the workers own, which keeps the inner loops
// contiguous (vector code) and needs no tile pass to know how far the near field reaches.
// `near` (CV_16UC4) holds the colour, back from the exposure domain of gain g, premultiplied by
// the coverage, and the coverage, at most 1: values scaled by 257 (65535 for 255 and full cover).
void gatherNearField(const cv::Mat& exposure, const cv::Mat& radius, const ApertureTaps& taps,
                     double exposureGain, cv::Mat& near);

// The levels of the push-pull, kept from one render to the next so that their memory is not
// allocated and faulted in again.
struct PushPull {
    std::vector<cv::Mat> premultiplied;
    std::vector<cv::Mat> weight;
    std::vector<cv::Mat> pulled;
    std::vector<cv::Mat> coarser;
};

// The background hidden under the near field, filled from its surroundings by push-pull.
// `hidden` (CV_32FC4, half the working size: colour and radius) is the finest level of the pull,
// which hiddenAt enlarges for a hidden pixel; it is empty when nothing is hidden.
// `filledRadius` (CV_32FC1) is `radius` with the hidden pixels' radius filled in. The colours
// stay where they are, so that nothing copies the working image.
// `nearRadius`: the radius above which a pixel lies wholly in the near field (nearFieldRadius).
void fillHidden(const cv::Mat& exposure, const cv::Mat& radius, cv::Mat& hidden,
                cv::Mat& filledRadius, PushPull& pyramid, float nearRadius = kNearFieldRadius);

// The colour and radius that the push-pull gives the hidden pixel (x, y) of the working image.
cv::Vec4f hiddenAt(const cv::Mat& hidden, int x, int y);

// The far field blurred with the occlusion rule: a sample counts where its own aperture covers the
// pixel, but a sample farther than the pixel only within the pixel's own radius, so nothing behind
// spreads over a sharper thing in front of it. Where a pixel is in focus and farther samples cover
// it, `far` holds what they show (the background just behind its edge); there the sharp photograph
// is blended over it at full resolution. CV_32FC3.
// Its input is the working image with the hidden background (fillHidden) in the near field.
void gatherFarField(const cv::Mat& exposure, const cv::Mat& radius, const cv::Mat& hidden,
                    const cv::Mat& filledRadius, const ApertureTaps& taps, cv::Mat& far);

// What a blur engine makes of one working image for the layered render (BlurEngine::
// layeredFields): the near field, the hidden background, the radius with it filled in, and the
// far field.
struct LayeredFields {
    cv::Mat near;
    cv::Mat hidden;
    cv::Mat filledRadius;
    cv::Mat far;
    PushPull pyramid;
};

// The passes above in their order, on the host: near field, hidden background, far field.
void makeLayeredFields(const cv::Mat& exposure, const cv::Mat& radius, const ApertureTaps& taps,
                       double exposureGain, LayeredFields& fields);

// fillHidden into `fields`, for an engine that hands the push-pull's finest level to its device:
// true when something is hidden, the level then a continuous CV_32FC4 image of half the working
// size.
bool fillHiddenLevel(const cv::Mat& exposure, const cv::Mat& radius, float nearRadius,
                     LayeredFields& fields);

// The colour and the signed radius of every pixel as one CV_32FC4 image, as the GPU engines'
// gathers read them: into `samples`, made or a header of that size and type over their memory.
void interleaveSamples(const cv::Mat& exposure, const cv::Mat& radius, cv::Mat& samples);

// The sharp mask of the layered render (CV_8UC1): the classic weights of the CoC map where the
// CoC is below 0.3, 0 in the near field (whose radius from which it takes a pixel wholly is
// `nearRadius`); neither eroded nor smoothed, since the enlargement follows the photograph's own
// edges.
void layeredSharpMask(const cv::Mat& coc, const cv::Mat& radius, cv::Mat& mask,
                      float nearRadius = kNearFieldRadius);

}  // namespace zeb
