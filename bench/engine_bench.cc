// A 4160 x 3120 preview into NV21 through an engine handle, from a camera frame as Android's
// ImageReader delivers it (YUV_420_888, V,U interleaved, rows padded to 4224 bytes), against the
// same preview through the record functions from a packed NV21 buffer of the same samples.
#include <benchmark/benchmark.h>
#include <libyuv/convert_from.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "paired.h"
#include "support/test_data.h"
#include "zeb/engine.h"
#include "zeb/refocus.h"

namespace {

const cv::Size kPhoto(4160, 3120);
const cv::Size kDepth(1040, 780);
constexpr int kStride = 4224;
constexpr int kX = 2080, kY = 1560;
constexpr float kFNumber = 2.0f;

struct Frame {
    std::vector<uint8_t> nv21;  // packed
    std::vector<uint8_t> y;     // strided planes
    std::vector<uint8_t> vu;
    cv::Mat depth;
};

const Frame& frame() {
    static const Frame f = [] {
        Frame made;
        const int w = kPhoto.width, h = kPhoto.height;
        cv::Mat i420;
        cv::cvtColor(zeb::test::aloePhotoAt(kPhoto, cv::INTER_LINEAR), i420,
                     cv::COLOR_BGR2YUV_I420);
        const uint8_t* y = i420.ptr();
        const uint8_t* u = y + size_t(w) * h;
        const uint8_t* v = u + size_t(w / 2) * (h / 2);
        made.nv21.resize(size_t(w) * h * 3 / 2);
        libyuv::I420ToNV21(y, w, u, w / 2, v, w / 2, made.nv21.data(), w,
                           made.nv21.data() + size_t(w) * h, w, w, h);
        made.y.assign(size_t(kStride) * h, 0);
        made.vu.assign(size_t(kStride) * (h / 2), 0);
        libyuv::I420ToNV21(y, w, u, w / 2, v, w / 2, made.y.data(), kStride, made.vu.data(),
                           kStride, w, h);
        made.depth = zeb::test::aloeDepthAt(kDepth);
        return made;
    }();
    return f;
}

// The record functions' global engine, given the packed frame.
class RecordSide {
  public:
    RecordSide() : m_src(frame().nv21), m_depth(frame().depth.clone()) {
        zeb_img_buf srcRec{m_src.data(), kPhoto.width, kPhoto.height, ZEB_FORMAT_NV21};
        zeb_img_buf depthRec{m_depth.ptr(), kDepth.width, kDepth.height, ZEB_FORMAT_GRAY};
        m_ok = zeb_refocus_init() == 0 && zeb_refocus_setRefocusImage(&srcRec, &depthRec) == 0;
        m_out.resize(zeb_buffer_bytes(ZEB_FORMAT_NV21, kPhoto.width, kPhoto.height));
    }
    ~RecordSide() { zeb_refocus_uninit(); }
    bool ok() const { return m_ok; }
    bool render() {
        zeb_img_buf rec{m_out.data(), 0, 0, ZEB_FORMAT_NV21};
        return zeb_refocus_doRefocus(kX, kY, kFNumber, &rec) == 0;
    }

  private:
    std::vector<uint8_t> m_src, m_out;
    cv::Mat m_depth;
    bool m_ok = false;
};

// An engine of its own, given the strided frame; renders into an NV21 layout it asks for.
class EngineSide {
  public:
    EngineSide() : m_depth(frame().depth.clone()) {
        if (zeb_engine_create(nullptr, &m_engine) != ZEB_OK) return;
        const Frame& f = frame();
        zeb_image photo{ZEB_FORMAT_YUV_420_888, kPhoto.width, kPhoto.height, {}};
        uint8_t* y = const_cast<uint8_t*>(f.y.data());
        uint8_t* vu = const_cast<uint8_t*>(f.vu.data());
        photo.planes[0] = {y, f.y.size(), kStride, 1};
        photo.planes[1] = {vu + 1, f.vu.size() - 1, kStride, 2};
        photo.planes[2] = {vu, f.vu.size() - 1, kStride, 2};
        zeb_image depth;
        zeb_image_init_packed(ZEB_FORMAT_GRAY, kDepth.width, kDepth.height, m_depth.ptr(),
                              m_depth.total(), &depth);
        if (zeb_engine_set_image(m_engine, &photo, &depth) != ZEB_OK ||
            zeb_engine_get_output_size(m_engine, ZEB_FORMAT_NV21, &m_out) != ZEB_OK) {
            return;
        }
        m_luma.resize(m_out.planes[0].size);
        m_chroma.resize(m_out.planes[1].size);
        m_out.planes[0].data = m_luma.data();
        m_out.planes[1].data = m_chroma.data();
        m_ok = true;
    }
    ~EngineSide() { zeb_engine_destroy(m_engine); }
    bool ok() const { return m_ok; }
    bool render() {
        return zeb_engine_render_preview(m_engine, kX, kY, kFNumber, &m_out) == ZEB_OK;
    }

  private:
    cv::Mat m_depth;
    zeb_engine* m_engine = nullptr;
    zeb_image m_out{};
    std::vector<uint8_t> m_luma, m_chroma;
    bool m_ok = false;
};

template <typename Side>
void BM_Preview(benchmark::State& state) {
    Side side;
    if (!side.ok()) {
        state.SkipWithError("set image");
        return;
    }
    for (auto _ : state) {
        if (!side.render()) state.SkipWithError("render");
    }
}
BENCHMARK_TEMPLATE(BM_Preview, RecordSide)
    ->Name("BM_RecordPreviewFromPackedNV21")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Preview, EngineSide)
    ->Name("BM_EnginePreviewFromStridedYuv420888")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Both previews in every iteration, in turns, each timed: the median of the per-iteration ratios
// (counter engine_over_record) follows the machine's load as it changes, as two separate
// benchmarks cannot.
void BM_EngineOverRecordPaired(benchmark::State& state) {
    EngineSide engine;
    RecordSide record;
    if (!record.ok() || !engine.ok()) {
        state.SkipWithError("set image");
        return;
    }
    zeb::bench::paired(
        state, "engine_over_record", [&] { return engine.render(); },
        [&] { return record.render(); });
}
BENCHMARK(BM_EngineOverRecordPaired)
    ->Iterations(24)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
