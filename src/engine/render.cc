// Rendering: focus plane, CoC map, point blur and the sharp blend.
#include "engine/render.h"

#include <opencv2/imgproc.hpp>

#include "blur/blur_engine.h"
#include "engine/blur_finish.h"
#include "engine/coc_map.h"
#include "engine/fused_compose.h"
#include "engine/layered_compose.h"
#include "engine/layered_state.h"
#include "engine/sharp_blend.h"
#include "utils/log.h"
#include "utils/row_bands.h"

namespace zeb {
namespace {

// Rows of a band of the fused last pass.
constexpr int kBandRows = kSinkBandRows;

// The bands of the fused last pass, on OpenCV's worker threads.
template <typename Body>
void forEachBand(int rows, Body&& body) {
    forEachRowBand(rows, kBandRows, body);
}

// The full-resolution pass of either render (FusedComposer, LayeredComposer) band by band: each
// band composed into scratch and handed to the sink while it is in the cache, or, without a sink,
// straight into `result` (made here at the picture's size). Every buffer is made before the first
// band goes out, so a failure for memory leaves the caller's output untouched.
template <typename Composer>
void composeInBands(const Composer& composer, cv::Size size, const BandSink* sink,
                    cv::Mat& result) {
    const int bandRows = sink != nullptr ? kBandRows : 0;
    ScratchPool<typename Composer::Scratch> pool(
        cv::getNumThreads() + 1,
        [&](typename Composer::Scratch& scratch) { composer.prepare(scratch, bandRows); });
    if (sink == nullptr) {
        result.create(size, CV_8UC3);
    } else {
        result.release();
    }
    forEachBand(size.height, [&](int first, int end) {
        std::unique_ptr<typename Composer::Scratch> scratch = pool.take();
        if (sink == nullptr) {
            cv::Mat rows = result.rowRange(first, end);
            composer.composeRows(first, end, rows, *scratch);
        } else {
            cv::Mat rows = scratch->band.rowRange(0, end - first);
            composer.composeRows(first, end, rows, *scratch);
            (*sink)(rows, first);
        }
        pool.give(std::move(scratch));
    });
}

void composeLayered(const Scene& scene, const cv::Mat& source, const BandSink* sink,
                    RenderBuffers& buffers) {
    layeredSharpMask(buffers.coc, buffers.layered->radius, buffers.sharpMask,
                     buffers.layered->taps.nearRadius);
    // As the classic pass: the enlarged far field and mask exist a band at a time.
    const LayeredComposer composer(source, scene.workSource, buffers.blurLinear, buffers.sharpMask,
                                   buffers.layered->fields.near);
    composeInBands(composer, source.size(), sink, buffers.result);
}

}  // namespace

zeb_status renderScene(const Scene& scene, const cv::Mat& source, const RenderRequest& request,
                       BlurSlot& blur, const BandSink* sink, RenderBuffers& buffers,
                       const RunBeside* beside) {
    buffers.focusDepth =
        makeCocMap(scene.workDepth, request.focus, request.focusRange, buffers.coc);
    // f/16 shows the photograph as taken: nothing of the blur reaches the picture.
    if (!showsPhotograph(request.fNumber)) {
        zeb_status status = ZEB_OK;
        if (request.mode == RenderMode::kLayered) {
            status = blurLayered(scene, request, blur, buffers);
        } else {
            // The sharp mask needs the CoC map only. Beside a blur on a device it takes the
            // host's cores while they wait for the device; beside the CPU engine, whose blur
            // keeps every worker busy, it would only crowd it (measured slower), so it follows.
            const auto blurHere = [&] { status = blurScene(scene, request, blur, buffers); };
            const auto mask = [&] { classicSharpMask(buffers); };
            if (beside != nullptr && blur.engine != nullptr && blur.engine->blursOnDevice()) {
                (*beside)(mask, blurHere);
            } else {
                blurHere();
                mask();
            }
        }
        if (status != ZEB_OK) return status;
    }
    composeResult(scene, source, request, sink, buffers);
    return ZEB_OK;
}

// f/16 and every smaller aperture (within the 0.1 that f/16 always had) show the photograph: a
// radius of 0 would otherwise show the working image enlarged, softer than f/16.
bool showsPhotograph(double fNumber) { return fNumber > 16.0 - 0.1; }

zeb_status uploadScene(const Scene& scene, BlurSlot& blur) {
    // The exposure image and the masks go to the blur engine once per photograph or setting.
    if (blur.engine == nullptr) {
        ZEB_LOGE(kTagLibs, "PointBlur::run: no blur engine has been made");
        return ZEB_ERROR_INVALID_STATE;
    }
    if (blur.holdsScene) return ZEB_OK;
    const zeb_status status = blur.engine->setScene(scene.exposure, scene.masks.masks);
    blur.holdsScene = status == ZEB_OK;
    return status;
}

zeb_status blurScene(const Scene& scene, const RenderRequest& request, BlurSlot& blur,
                     RenderBuffers& buffers) {
    const int radius = static_cast<int>(scene.blurRadius / request.fNumber);
    const auto finish = [&](const cv::Mat& blurred) {
        finishBlur(blurred, request.highlightGain, buffers.blurLinear);
    };
    if (radius == 0) {
        finish(scene.exposure);
        return ZEB_OK;
    }
    zeb_status status = uploadScene(scene, blur);
    if (status == ZEB_OK)
        status = blur.engine->render(buffers.coc, radius, buffers.blurFloat, finish);
    return status;
}

void composeResult(const Scene& scene, const cv::Mat& source, const RenderRequest& request,
                   const BandSink* sink, RenderBuffers& buffers) {
    if (showsPhotograph(request.fNumber)) {
        // A sink gets the source itself.
        if (sink != nullptr) {
            forEachBand(source.rows,
                        [&](int first, int end) { (*sink)(source.rowRange(first, end), first); });
            return;
        }
        // A fresh buffer keeps the blurred image intact.
        buffers.result.release();
        source.convertTo(buffers.result, CV_8UC3, 1.0, 0.0);
        return;
    }
    if (request.mode == RenderMode::kLayered) {
        composeLayered(scene, source, sink, buffers);
        return;
    }

    // The enlarged blur and mask exist a band at a time; the whole picture only for a caller
    // that takes it whole.
    const FusedComposer composer(source, buffers.blurLinear, buffers.sharpMask);
    composeInBands(composer, source.size(), sink, buffers.result);
}

void classicSharpMask(RenderBuffers& buffers) {
    makeSharpMask(buffers.coc, buffers.sharpMask);
}

zeb_status blurLayered(const Scene& scene, const RenderRequest& request, BlurSlot& blur,
                       RenderBuffers& buffers) {
    if (blur.engine == nullptr) {
        ZEB_LOGE(kTagLibs, "PointBlur::run: no blur engine has been made");
        return ZEB_ERROR_INVALID_STATE;
    }
    const int radius = static_cast<int>(scene.blurRadius / request.fNumber);
    if (buffers.layered == nullptr) buffers.layered = std::make_unique<LayeredState>();
    LayeredState& layered = *buffers.layered;
    layered.taps.make(scene.masks.masks);
    layered.taps.nearRadius = nearFieldRadius(radius);
    signedRadius(buffers.coc, scene.workDepth, buffers.focusDepth, radius, layered.radius);
    const zeb_status status = blur.engine->layeredFields(
        scene.exposure, layered.radius, layered.taps, request.highlightGain, layered.fields);
    if (status != ZEB_OK) return status;
    finishBlur(layered.fields.far, request.highlightGain, buffers.blurLinear);
    return ZEB_OK;
}

}  // namespace zeb
