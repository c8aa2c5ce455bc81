// A render of a prepared scene: the CoC map for a focus point (coc_map.h), the blur at the
// working size by the blur engine (classic: one point blur; layered: near and far fields), and
// the full-resolution composition with the photograph, whole or band by band into a sink.
#pragma once

#include <functional>
#include <memory>
#include <opencv2/core.hpp>

#include "engine/lens_settings.h"
#include "engine/scene.h"
#include "zeb/engine.h"

namespace zeb {

class BlurEngine;
struct LayeredState;

// Receives a finished picture band by band, each band once, from OpenCV's worker threads:
// `rows` (CV_8UC3) are the picture's rows from `firstRow` on, an even number of them but for
// the last band of an odd height, at most kSinkBandRows. Valid only during the call.
using BandSink = std::function<void(const cv::Mat& rows, int firstRow)>;
// Rows of a band handed to a BandSink: a few hundred kilobytes of each full-size image, so
// that a band's blend and its conversion meet in the cache. Even, for 4:2:0 outputs.
inline constexpr int kSinkBandRows = 16;

// What a render is asked for: the f-number, the focus point in the working images, and the lens
// settings and mode it renders with.
struct RenderRequest {
    double fNumber = 0.0;
    cv::Point focus;
    FocusRange focusRange;
    double highlightGain = kDefaultHighlightGain;
    RenderMode mode = RenderMode::kClassic;
};

// A render's images, kept across renders so that the next one of the same size allocates
// nothing.
struct RenderBuffers {
    cv::Mat coc;        // the circle of confusion at working size (CV_32FC1, 0 to 1)
    cv::Mat blurFloat;  // the point blur's result (CV_32FC3) where the engine has it on the host
    // The blurred image at working size, 8 bits; both modes enlarge it band by band.
    cv::Mat blurLinear;
    // The picture of a render without a sink.
    cv::Mat result;
    // The sharp mask at working size.
    cv::Mat sharpMask;
    // The layered render's working images, made by its first render and kept.
    std::unique_ptr<LayeredState> layered;
    // The working depth at the last render's focus point.
    float focusDepth = 0.0f;
};

// The blur engine renders use (null before one is made) and whether it holds the current
// scene's exposure image and masks, which go to it once per photograph or lens setting.
struct BlurSlot {
    std::unique_ptr<BlurEngine> engine;
    bool holdsScene = false;
};

// Hands the scene's exposure image and masks to the blur engine unless it holds them already.
zeb_status uploadScene(const Scene& scene, BlurSlot& blur);

// Work a render may run beside its own: runs `side` and `here` at once and returns when both
// are done, rethrowing what either threw.
using RunBeside =
    std::function<void(const std::function<void()>& side, const std::function<void()>& here)>;

// Renders `scene` of the photograph `source` (8-bit BGR, the output size) as `request` asks:
// with a sink the picture goes there band by band, else it is left in buffers.result. A failure
// of the blur engine is returned before anything is composed. With `beside`, the classic
// render's sharp mask is made beside a blur that runs on a device.
zeb_status renderScene(const Scene& scene, const cv::Mat& source, const RenderRequest& request,
                       BlurSlot& blur, const BandSink* sink, RenderBuffers& buffers,
                       const RunBeside* beside = nullptr);

// The stages, in the order renderScene runs them after the CoC map (makeCocMap).

// True at f/16 and above, which render the photograph as it is.
bool showsPhotograph(double fNumber);
// The classic blur: the point blur of the exposure image by the CoC map, finished to 8 bits.
zeb_status blurScene(const Scene& scene, const RenderRequest& request, BlurSlot& blur,
                     RenderBuffers& buffers);
// The layered render's working-size passes: near field, hidden background, far field, mask.
zeb_status blurLayered(const Scene& scene, const RenderRequest& request, BlurSlot& blur,
                       RenderBuffers& buffers);
// The classic render's sharp mask at working size, from the CoC map alone.
void classicSharpMask(RenderBuffers& buffers);
// The full-resolution pass of either mode (the classic one after classicSharpMask), or the
// photograph itself at f/16.
void composeResult(const Scene& scene, const cv::Mat& source, const RenderRequest& request,
                   const BandSink* sink, RenderBuffers& buffers);

}  // namespace zeb
