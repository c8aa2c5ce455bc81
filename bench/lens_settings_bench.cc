// Lens settings: a new aperture shape made ready (diaphragm and masks) against a preview, and a
// preview with every setting away from its default against the default preview, all on one
// engine with a 4160 x 3120 photograph and a 1040 x 780 depth map.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/zeb_refocus.h"
#include "support/test_data.h"

namespace {

const cv::Size kPhoto(4160, 3120);
const cv::Size kDepth(1040, 780);

zeb::ZEBRefocus& engine() {
    static zeb::ZEBRefocus* e = [] {
        auto* made = new zeb::ZEBRefocus();
        cv::Mat src = zeb::test::aloePhotoAt(kPhoto, cv::INTER_LINEAR),
                depth = zeb::test::aloeDepthAt(kDepth);
        if (made->init(kPhoto.width, kPhoto.height) != 0 || made->prepare(src, depth) != 0) {
            std::abort();
        }
        return made;
    }();
    return *e;
}

void setLens(const zeb::ApertureShape& shape, double gain, const zeb::FocusRange& range) {
    zeb::ZEBRefocus& e = engine();
    if (e.setApertureShape(shape) != 0 || e.setHighlightGain(gain) != 0 ||
        e.setFocusRange(range) != 0) {
        std::abort();
    }
}

void preview(benchmark::State& state) {
    cv::Mat out;
    for (auto _ : state) {
        if (engine().do_refocus(2080, 1560, out, 2.0f) != 0) state.SkipWithError("render");
    }
}

void BM_PreviewDefaultLens(benchmark::State& state) {
    setLens(zeb::ApertureShape(), zeb::kDefaultHighlightGain, zeb::FocusRange());
    preview(state);
}
BENCHMARK(BM_PreviewDefaultLens)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewLensSettings(benchmark::State& state) {
    setLens(zeb::ApertureShape{5, 18.0, 0.3}, 9.0, zeb::FocusRange{30.0f, 0.5f, 1.5f});
    preview(state);
    setLens(zeb::ApertureShape(), zeb::kDefaultHighlightGain, zeb::FocusRange());
}
BENCHMARK(BM_PreviewLensSettings)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two shapes in turn, so that every call makes a diaphragm and rebuilds the masks.
void BM_NewApertureShape(benchmark::State& state) {
    const zeb::ApertureShape shapes[] = {{static_cast<int>(state.range(0)), 18.0, 0.3},
                                         {static_cast<int>(state.range(0)), 0.0, 0.0}};
    int turn = 0;
    for (auto _ : state) {
        if (engine().setApertureShape(shapes[turn]) != 0) state.SkipWithError("shape");
        turn ^= 1;
    }
    engine().setApertureShape(zeb::ApertureShape());
}
BENCHMARK(BM_NewApertureShape)->Arg(5)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
