// A preview and a save of a 4160 x 3120 photograph with a 1040 x 780 depth map, whole and by
// stage, on the OpenCL point blur (engine:0) and on the CPU one (engine:1), and the
// full-resolution blend against cv::addWeighted of the same two images.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <opencv2/imgproc.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "engine/coc_map.h"
#include "engine/diaphragm.h"
#include "engine/render.h"
#include "engine/sharp_blend.h"
#include "engine/zeb_refocus.h"
#include "paired.h"
#include "support/test_data.h"
#include "zeb/engine.h"
#include "zeb/properties.h"
#include "zeb/refocus.h"
#include "zeb/yuv.h"

namespace zeb {

// Runs the render's stages on an engine's values for the breakdown.
class ZEBRefocusTestAccess {
  public:
    static void computeCocMap(ZEBRefocus& e, const RenderRequest& r) {
        e.m_buffers.focusDepth =
            makeCocMap(e.m_scene.workDepth, r.focus, r.focusRange, e.m_buffers.coc);
    }
    static void blurScene(ZEBRefocus& e, const RenderRequest& r) {
        zeb::blurScene(e.m_scene, r, e.m_blur, e.m_buffers);
    }
    // The sharp mask and the full-resolution pass.
    static void composeResult(ZEBRefocus& e, const RenderRequest& r) {
        zeb::classicSharpMask(e.m_buffers);
        zeb::composeResult(e.m_scene, e.m_source, r, nullptr, e.m_buffers);
    }
    static const cv::Mat& result(ZEBRefocus& e) { return e.m_buffers.result; }
    // A whole render into `sink`, with the sharp mask made beside the blur on the engine's side
    // thread, as the engine renders, or after it.
    static bool render(ZEBRefocus& e, const RenderRequest& r, const BandSink& sink, bool beside) {
        const RunBeside side = [&e](const std::function<void()>& work,
                                    const std::function<void()>& here) {
            e.m_sideThread.runBeside(work, here);
        };
        return renderScene(e.m_scene, e.m_source, r, e.m_blur, &sink, e.m_buffers,
                           beside ? &side : nullptr) == ZEB_OK;
    }
};

}  // namespace zeb

namespace {

using zeb::ZEBRefocusTestAccess;

const cv::Size kPhoto(4160, 3120);
const cv::Size kDepth(1040, 780);

using Inputs = zeb::bench::AloeScene;

const Inputs& inputs() {
    static const Inputs in = zeb::bench::aloeScene(kPhoto, kDepth);
    return in;
}

// The device value of the engine argument: OpenCL on any device, or the CPU engine.
const char* device(const benchmark::State& state, int arg) {
    return state.range(arg) == 0 ? "any" : "cpu";
}

// The exported interface, initialised and prepared on `device` when it last ran on another.
void prepareInterface(const char* device) {
    static std::string current;
    if (current == device) return;
    const Inputs& in = inputs();
    std::vector<uint8_t> src = in.bgra;
    cv::Mat depth = in.depth.clone();
    zeb_img_buf srcRec{src.data(), kPhoto.width, kPhoto.height, ZEB_FORMAT_BGRA};
    zeb_img_buf depthRec{depth.ptr(), kDepth.width, kDepth.height, ZEB_FORMAT_GRAY};
    __system_property_set("sys.zeb.refocus.device", device);
    if (zeb_refocus_init() != 0 || zeb_refocus_setRefocusImage(&srcRec, &depthRec) != 0) {
        std::abort();
    }
    current = device;
}

// Where a preview's core time goes, per preview, on the cores the process may use (run it under
// `taskset -c` for a point of the core curve): `cpu_ms` the engine's threads ran, `queued_ms`
// they were ready but waited for a core (taken by other processes, or by more threads of the
// engine than cores), `idle_ms` the cores were left unused (passes on fewer threads than cores,
// waits on a device): cores x wall - cpu - queued. On a shared machine the wall time follows
// the load; `idle_ms` and `cpu_ms` show what the code leaves to the curve.
void BM_PreviewNV21(benchmark::State& state) {
    prepareInterface(device(state, 1));
    const float fNumber = static_cast<float>(state.range(0)) / 10.0f;
    std::vector<uint8_t> out(zeb_buffer_bytes(ZEB_FORMAT_NV21, kPhoto.width, kPhoto.height));
    zeb_img_buf rec{out.data(), 0, 0, ZEB_FORMAT_NV21};
    const zeb::bench::ThreadTimes before = zeb::bench::threadTimes();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (zeb_refocus_doRefocus(2080, 1560, fNumber, &rec) != 0) state.SkipWithError("render");
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const zeb::bench::ThreadTimes after = zeb::bench::threadTimes();
    const double perPreview =
        1e3 / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double cpu = after.running - before.running;
    const double queued = after.waiting - before.waiting;
    const int cores = zeb::bench::affinityCores();
    state.counters["cores"] = cores;
    state.counters["cpu_ms"] = cpu * perPreview;
    state.counters["queued_ms"] = queued * perPreview;
    state.counters["idle_ms"] = (cores * wall - cpu - queued) * perPreview;
}
BENCHMARK(BM_PreviewNV21)
    ->ArgNames({"f10", "engine"})
    ->ArgsProduct({{10, 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// An engine of its own on `device` with the aloe scene set, rendering NV21 previews. Made on a
// thread held to one core, an OpenCL engine on a CPU device keeps to one compute unit and its side
// thread to that core.
class PreviewEngine {
  public:
    PreviewEngine(const char* device, bool oneCore) : m_out(kPhoto.area() * 3 / 2) {
        std::thread([&] {
            std::unique_ptr<zeb::bench::OnOneCore> held;
            if (oneCore) held = std::make_unique<zeb::bench::OnOneCore>();
            zeb_engine_options options;
            zeb_engine_options_init(&options);
            options.device = device;
            if (zeb_engine_create(&options, &m_engine) != ZEB_OK) return;
            std::vector<uint8_t> bgra = inputs().bgra;
            cv::Mat depth = inputs().depth.clone();
            zeb_image photo, map;
            zeb_image_init_packed(ZEB_FORMAT_BGRA, kPhoto.width, kPhoto.height, bgra.data(),
                                  bgra.size(), &photo);
            zeb_image_init_packed(ZEB_FORMAT_GRAY, kDepth.width, kDepth.height, depth.ptr(),
                                  depth.total(), &map);
            m_ok = zeb_engine_set_image(m_engine, &photo, &map) == ZEB_OK &&
                   zeb_image_init_packed(ZEB_FORMAT_NV21, kPhoto.width, kPhoto.height,
                                         m_out.data(), m_out.size(), &m_picture) == ZEB_OK;
        }).join();
    }
    ~PreviewEngine() { zeb_engine_destroy(m_engine); }
    PreviewEngine(const PreviewEngine&) = delete;
    PreviewEngine& operator=(const PreviewEngine&) = delete;
    bool ok() const { return m_ok; }
    bool render(float fNumber) {
        return zeb_engine_render_preview(m_engine, 2080, 1560, fNumber, &m_picture) == ZEB_OK;
    }

  private:
    zeb_engine* m_engine = nullptr;
    std::vector<uint8_t> m_out;
    zeb_image m_picture{};
    bool m_ok = false;
};

// Wakes every worker of OpenCV's pool: each of as many bands as it has threads waits, 2 ms at
// most, until all have begun.
void wakeWorkers() {
    const int threads = cv::getNumThreads();
    std::atomic<int> begun{0};
    cv::parallel_for_(
        cv::Range(0, threads),
        [&](const cv::Range& bands) {
            begun += bands.size();
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
            while (begun.load() < threads && std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
        },
        threads);
}

// The core curve's end points in one run: a preview on one core (the calling thread held to one
// core, OpenCV's pool to that thread, an OpenCL engine on a CPU device made for one compute unit)
// against one on every core of the process's affinity, in turns, so that both meet the same load
// of a shared machine. The time is the preview's on one core; counter one_over_all is the
// median of the per-iteration ratios, the speed-up. Only the engine's side thread and the driver's idle threads may run elsewhere in
// the one-core previews (they run on the same cores under `taskset -c`), so the figure is at most
// the one two processes would give.
void BM_PreviewCoreSpeedup(benchmark::State& state) {
    const float fNumber = static_cast<float>(state.range(0)) / 10.0f;
    const char* dev = device(state, 1);
    // The engine on every core first: made after the one-core engine, its previews on PoCL 3.1
    // took 1.5 to 1.8 x as long.
    PreviewEngine all(dev, false);
    PreviewEngine one(dev, true);
    if (!one.ok() || !all.ok()) {
        state.SkipWithError("engine");
        return;
    }
    // Only the renders are timed: OpenCV's pool changes size between them, and its workers are
    // woken before the preview on every core (its first pass would otherwise wait for them).
    const auto onOne = [&](double& seconds) {
        const zeb::bench::OnOneCore held;
        return zeb::bench::timeCall([&] { return one.render(fNumber); }, seconds);
    };
    const auto onAll = [&](double& seconds) {
        wakeWorkers();
        return zeb::bench::timeCall([&] { return all.render(fNumber); }, seconds);
    };
    zeb::bench::pairedSelfTimed(state, "one_over_all", onOne, onAll);
    state.counters["cores"] = zeb::bench::affinityCores();
}
BENCHMARK(BM_PreviewCoreSpeedup)
    ->ArgNames({"f10", "engine"})
    ->ArgsProduct({{10, 20}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SaveNV21(benchmark::State& state) {
    prepareInterface(device(state, 0));
    std::vector<uint8_t> src = inputs().bgra;
    zeb_img_buf srcRec{src.data(), kPhoto.width, kPhoto.height, ZEB_FORMAT_BGRA};
    std::vector<uint8_t> out(zeb_buffer_bytes(ZEB_FORMAT_NV21, kPhoto.width, kPhoto.height));
    zeb_img_buf rec{out.data(), 0, 0, ZEB_FORMAT_NV21};
    for (auto _ : state) {
        if (zeb_refocus_saveRefocus(&srcRec, 2080, 1560, 2.0f, &rec) != 0)
            state.SkipWithError("save");
    }
}
BENCHMARK(BM_SaveNV21)
    ->ArgName("engine")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The render whose stages run: f/2 at the middle of the working images, with the engine's
// default lens settings.
zeb::RenderRequest stageRequest() {
    zeb::RenderRequest r;
    r.fNumber = 2.0;
    r.focus = cv::Point(520, 390);
    return r;
}
const zeb::RenderRequest kStage = stageRequest();

// The stages of one render on an engine of our own, on `device` (OpenCL "any" by default). Only
// the blur stage differs between the engines.
zeb::ZEBRefocus& engine(const std::string& device = "any") {
    static std::map<std::string, zeb::ZEBRefocus*> engines;
    zeb::ZEBRefocus*& e = engines[device];
    if (e == nullptr) {
        auto* made = new zeb::ZEBRefocus();
        cv::Mat src = inputs().bgr.clone(), depth = inputs().depth.clone();
        cv::Mat diaphragm = zeb::builtInDiaphragm();
        if (made->init(kPhoto.width, kPhoto.height, device.c_str()) != 0 ||
            made->prepare(src, depth, diaphragm) != 0) {
            std::abort();
        }
        ZEBRefocusTestAccess::computeCocMap(*made, kStage);
        ZEBRefocusTestAccess::blurScene(*made, kStage);
        e = made;
    }
    return *e;
}

void BM_StageCocMap(benchmark::State& state) {
    for (auto _ : state) ZEBRefocusTestAccess::computeCocMap(engine(), kStage);
}
BENCHMARK(BM_StageCocMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StageBlurScene(benchmark::State& state) {
    zeb::ZEBRefocus& e = engine(device(state, 0));
    for (auto _ : state) ZEBRefocusTestAccess::blurScene(e, kStage);
}
BENCHMARK(BM_StageBlurScene)
    ->ArgName("engine")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StageComposeResult(benchmark::State& state) {
    for (auto _ : state) ZEBRefocusTestAccess::composeResult(engine(), kStage);
}
BENCHMARK(BM_StageComposeResult)->Unit(benchmark::kMillisecond)->UseRealTime();

// A preview on the OpenCL engine with the sharp mask made beside the blur (the engine's way)
// against one with the mask made after it, in turns: the median ratio as the counter
// beside_over_after. The sink takes each band (the conversion is the same for both and left
// out).
void BM_MaskBesideBlur(benchmark::State& state) {
    zeb::ZEBRefocus& e = engine();
    const zeb::BandSink sink = [](const cv::Mat& rows, int) {
        benchmark::DoNotOptimize(rows.data);
    };
    zeb::bench::paired(
        state, "beside_over_after",
        [&] { return ZEBRefocusTestAccess::render(e, kStage, sink, true); },
        [&] { return ZEBRefocusTestAccess::render(e, kStage, sink, false); });
}
BENCHMARK(BM_MaskBesideBlur)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_StageOutputNV21(benchmark::State& state) {
    ZEBRefocusTestAccess::composeResult(engine(), kStage);
    const cv::Mat& result = ZEBRefocusTestAccess::result(engine());
    std::vector<uint8_t> out(size_t(result.total()) * 3 / 2);
    cv::Mat yv12;
    for (auto _ : state) {
        cv::cvtColor(result, yv12, cv::COLOR_BGR2YUV_YV12);
        YV12toNV21(yv12, out.data());
    }
}
BENCHMARK(BM_StageOutputNV21)->Unit(benchmark::kMillisecond)->UseRealTime();

// Blend peers: the same two full-size images, one with a sharp mask, one with a fixed weight.
struct BlendInputs {
    cv::Mat source, blurred, mask;
};
const BlendInputs& blendInputs() {
    static const BlendInputs b = [] {
        BlendInputs in;
        in.source = inputs().bgr;
        cv::GaussianBlur(in.source, in.blurred, cv::Size(15, 15), 5);
        cv::Mat small(kDepth, CV_8UC1);
        cv::randu(small, 0, 255);
        cv::resize(small, in.mask, kPhoto, 0, 0, cv::INTER_LINEAR);
        return in;
    }();
    return b;
}

void BM_BlendSharpSource(benchmark::State& state) {
    const BlendInputs& in = blendInputs();
    cv::Mat out = in.blurred.clone();
    // Blending into the same buffer again costs the same as the first time.
    for (auto _ : state) zeb::blendSharpSource(in.source, in.mask, out);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.source.total() * 3));
}
BENCHMARK(BM_BlendSharpSource)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddWeighted(benchmark::State& state) {
    const BlendInputs& in = blendInputs();
    cv::Mat out = in.blurred.clone();
    for (auto _ : state) {
        cv::addWeighted(in.source, 0.5, in.blurred, 0.5, 0.0, out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.source.total() * 3));
}
BENCHMARK(BM_AddWeighted)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
