// The layered render against the classic one in the same run, on a 4160 x 3120 photograph with a
// 1040 x 780 depth map focused on the aloe, at f/2:
// - a preview into NV21 through zeb/engine.h, layered against classic, timed in turns, on the
//   OpenCL point blur (engine:0) and on the CPU one (engine:1);
// - the peak resident memory that setting the photograph and one preview add, for each mode;
// - each working-size pass of the layered render, the three fields as the CPU engine schedules
//   them, and the full-resolution composition alone.
// For figures: --benchmark_min_time=2 and repetitions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench_support.h"
#include "blur/layered_fields.h"
#include "engine/diaphragm.h"
#include "engine/layered_compose.h"
#include "paired.h"
#include "support/test_data.h"
#include "zeb/engine.h"

namespace {

const cv::Size kPhoto(4160, 3120);
const cv::Size kDepth(1040, 780);
const cv::Point kFocus(2080, 1560);
constexpr float kFNumber = 2.0f;

using Inputs = zeb::bench::AloeScene;

const Inputs& inputs() {
    static const Inputs in = zeb::bench::aloeScene(kPhoto, kDepth);
    return in;
}

// An engine on `device` in `mode` with the photograph set; null when a call fails.
zeb_engine* makeEngine(const char* device, int mode) {
    zeb_engine_options options;
    zeb_engine_options_init(&options);
    options.device = device;
    zeb_engine* engine = nullptr;
    if (zeb_engine_create(&options, &engine) != ZEB_OK) return nullptr;
    std::vector<uint8_t> bgra = inputs().bgra;
    cv::Mat depth = inputs().depth.clone();
    zeb_image photo, map;
    if (zeb_engine_set_render_mode(engine, mode) != ZEB_OK ||
        zeb_image_init_packed(ZEB_FORMAT_BGRA, kPhoto.width, kPhoto.height, bgra.data(),
                              bgra.size(), &photo) != ZEB_OK ||
        zeb_image_init_packed(ZEB_FORMAT_GRAY, kDepth.width, kDepth.height, depth.ptr(),
                              depth.total(), &map) != ZEB_OK ||
        zeb_engine_set_image(engine, &photo, &map) != ZEB_OK) {
        zeb_engine_destroy(engine);
        return nullptr;
    }
    return engine;
}

struct Output {
    std::vector<uint8_t> bytes;
    zeb_image image;
    Output() : bytes(size_t(kPhoto.area()) * 3 / 2) {
        zeb_image_init_packed(ZEB_FORMAT_NV21, kPhoto.width, kPhoto.height, bytes.data(),
                              bytes.size(), &image);
    }
};

bool preview(zeb_engine* engine, Output& out) {
    return zeb_engine_render_preview(engine, kFocus.x, kFocus.y, kFNumber, &out.image) == ZEB_OK;
}

void BM_LayeredOverClassicPreview(benchmark::State& state) {
    const char* device = state.range(0) == 0 ? "any" : "cpu";
    zeb_engine* layered = makeEngine(device, ZEB_RENDER_LAYERED);
    zeb_engine* classic = makeEngine(device, ZEB_RENDER_CLASSIC);
    Output out;
    if (layered == nullptr || classic == nullptr || !preview(layered, out) ||
        !preview(classic, out)) {
        state.SkipWithError("engine");
    } else {
        zeb::bench::paired(
            state, "layered_over_classic", [&] { return preview(layered, out); },
            [&] { return preview(classic, out); });
    }
    zeb_engine_destroy(layered);
    zeb_engine_destroy(classic);
}
BENCHMARK(BM_LayeredOverClassicPreview)
    ->ArgName("engine")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Peak RSS that an engine, its photograph and one preview add in each mode (the peak reset before
// each), on the CPU engine so that no driver loads in between; a first classic pass warms up.
void BM_PeakMemoryByMode(benchmark::State& state) {
    Output out;
    std::fill(out.bytes.begin(), out.bytes.end(), 0);
    inputs();
    for (auto _ : state) {
        double added[2] = {0.0, 0.0};
        for (const int mode : {ZEB_RENDER_CLASSIC, ZEB_RENDER_CLASSIC, ZEB_RENDER_LAYERED}) {
            const double before = zeb::bench::statusBytes("VmRSS:");
            zeb::bench::resetPeakMemory();
            zeb_engine* engine = makeEngine("cpu", mode);
            if (engine == nullptr || !preview(engine, out)) return state.SkipWithError("engine");
            added[mode] = zeb::bench::statusBytes("VmHWM:") - before;
            zeb_engine_destroy(engine);
        }
        state.counters["classic_MB"] = added[0] / 1e6;
        state.counters["layered_MB"] = added[1] / 1e6;
        state.counters["layered_over_classic"] = added[1] / added[0];
    }
}
BENCHMARK(BM_PeakMemoryByMode)->Iterations(1)->Unit(benchmark::kMillisecond);

// The working-size inputs of the passes: exposure image (highlight gain 6), CoC map and depth of
// the aloe focused at its centre, and the built-in iris's masks.
struct Working {
    cv::Mat source, exposure, depth, coc, radius, nearField, hidden, filledRadius, far, mask;
    zeb::ApertureTaps taps;
    zeb::PushPull pyramid;
    int blurRadius = static_cast<int>(7 / kFNumber);
};

Working& working() {
    static Working w = [] {
        Working in;
        cv::resize(inputs().bgr, in.source, kDepth, 0, 0, cv::INTER_AREA);
        cv::Mat table(1, 256, CV_32F);
        for (int i = 0; i < 256; ++i) table.at<float>(i) = float(std::exp(i * 6.0 / 255.0));
        cv::LUT(in.source, table, in.exposure);
        inputs().depth.convertTo(in.depth, CV_32F);
        const float focus = in.depth.at<float>(kDepth.height / 2, kDepth.width / 2);
        cv::absdiff(in.depth, cv::Scalar(focus), in.coc);
        cv::normalize(in.coc, in.coc, 0.0, 1.0, cv::NORM_MINMAX, CV_32F);
        // The engine's masks: the iris area-sampled at each side 2k + 1, weights summing to 1.
        cv::Mat diaphragm;
        zeb::builtInDiaphragm().convertTo(diaphragm, CV_32F);
        std::vector<cv::Mat> masks;
        for (int k = 0; k <= 8; ++k) {
            cv::Mat weights;
            cv::resize(diaphragm, weights, cv::Size(2 * k + 1, 2 * k + 1), 0, 0, cv::INTER_AREA);
            cv::normalize(weights, weights, 1.0, 0.0, cv::NORM_L1);
            masks.emplace_back();
            cv::merge(std::vector<cv::Mat>{weights, weights, weights}, masks.back());
        }
        in.taps.make(masks);
        in.taps.nearRadius = zeb::nearFieldRadius(in.blurRadius);
        zeb::signedRadius(in.coc, in.depth, focus, in.blurRadius, in.radius);
        zeb::gatherNearField(in.exposure, in.radius, in.taps, 6.0, in.nearField);
        zeb::fillHidden(in.exposure, in.radius, in.hidden, in.filledRadius, in.pyramid,
                        in.taps.nearRadius);
        zeb::gatherFarField(in.exposure, in.radius, in.hidden, in.filledRadius, in.taps, in.far);
        zeb::layeredSharpMask(in.coc, in.radius, in.mask, in.taps.nearRadius);
        return in;
    }();
    return w;
}

void BM_PassSignedRadius(benchmark::State& state) {
    Working& w = working();
    for (auto _ : state) zeb::signedRadius(w.coc, w.depth, 0.0f, w.blurRadius, w.radius);
}
void BM_PassGatherNearField(benchmark::State& state) {
    Working& w = working();
    for (auto _ : state) {
        zeb::gatherNearField(w.exposure, w.radius, w.taps, 6.0, w.nearField);
    }
}
void BM_PassFillHidden(benchmark::State& state) {
    Working& w = working();
    for (auto _ : state) {
        zeb::fillHidden(w.exposure, w.radius, w.hidden, w.filledRadius, w.pyramid,
                        w.taps.nearRadius);
    }
}
void BM_PassGatherFarField(benchmark::State& state) {
    Working& w = working();
    for (auto _ : state) zeb::gatherFarField(w.exposure, w.radius, w.hidden, w.filledRadius, w.taps, w.far);
}
// The three passes above as the CPU engine runs them, side by side on the workers.
void BM_PassLayeredFields(benchmark::State& state) {
    Working& w = working();
    zeb::LayeredFields fields;
    for (auto _ : state) zeb::makeLayeredFields(w.exposure, w.radius, w.taps, 6.0, fields);
}
void BM_PassSharpMask(benchmark::State& state) {
    Working& w = working();
    for (auto _ : state) zeb::layeredSharpMask(w.coc, w.radius, w.mask, w.taps.nearRadius);
}
// The full-resolution composition (far field and mask enlarged, guided mask, blend, near field).
void BM_PassCompose(benchmark::State& state) {
    Working& w = working();
    cv::Mat far8, picture(kPhoto, CV_8UC3);
    w.far.convertTo(far8, CV_8UC3);
    const zeb::LayeredComposer composer(inputs().bgr, w.source, far8, w.mask, w.nearField);
    for (auto _ : state) {
        cv::parallel_for_(cv::Range(0, kPhoto.height / 16), [&](const cv::Range& bands) {
            zeb::LayeredComposer::Scratch scratch;
            composer.prepare(scratch, 0);
            cv::Mat rows = picture.rowRange(bands.start * 16, bands.end * 16);
            composer.composeRows(bands.start * 16, bands.end * 16, rows, scratch);
        });
    }
}
BENCHMARK(BM_PassSignedRadius)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassGatherNearField)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassFillHidden)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassGatherFarField)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassLayeredFields)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassSharpMask)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassCompose)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
