// A 4160 x 3120 preview into NV21 through an engine handle, from a camera frame as Android's
// ImageReader delivers it (YUV_420_888, V,U interleaved, rows padded to 4224 bytes), against the
// same preview through the record functions from a packed NV21 buffer of the same samples.
#include <benchmark/benchmark.h>
#include <libyuv/convert_from.h>

#include <cstdlib>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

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

void BM_RecordPreviewFromPackedNV21(benchmark::State& state) {
    const Frame& f = frame();
    std::vector<uint8_t> src = f.nv21;
    cv::Mat depth = f.depth.clone();
    zeb_img_buf srcRec{src.data(), kPhoto.width, kPhoto.height, ZEB_FORMAT_NV21};
    zeb_img_buf depthRec{depth.ptr(), kDepth.width, kDepth.height, ZEB_FORMAT_GRAY};
    if (zeb_refocus_init() != 0 || zeb_refocus_setRefocusImage(&srcRec, &depthRec) != 0) {
        state.SkipWithError("set image");
        return;
    }
    std::vector<uint8_t> out(zeb_buffer_bytes(ZEB_FORMAT_NV21, kPhoto.width, kPhoto.height));
    zeb_img_buf rec{out.data(), 0, 0, ZEB_FORMAT_NV21};
    for (auto _ : state) {
        if (zeb_refocus_doRefocus(kX, kY, kFNumber, &rec) != 0) state.SkipWithError("render");
    }
    zeb_refocus_uninit();
}
BENCHMARK(BM_RecordPreviewFromPackedNV21)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EnginePreviewFromStridedYuv420888(benchmark::State& state) {
    const Frame& f = frame();
    zeb_engine* engine = nullptr;
    if (zeb_engine_create(nullptr, &engine) != ZEB_OK) {
        state.SkipWithError("create");
        return;
    }
    zeb_image photo{ZEB_FORMAT_YUV_420_888, kPhoto.width, kPhoto.height, {}};
    uint8_t* y = const_cast<uint8_t*>(f.y.data());
    uint8_t* vu = const_cast<uint8_t*>(f.vu.data());
    photo.planes[0] = {y, f.y.size(), kStride, 1};
    photo.planes[1] = {vu + 1, f.vu.size() - 1, kStride, 2};
    photo.planes[2] = {vu, f.vu.size() - 1, kStride, 2};
    zeb_image depth;
    cv::Mat depthMat = f.depth.clone();
    zeb_image_init_packed(ZEB_FORMAT_GRAY, kDepth.width, kDepth.height, depthMat.ptr(),
                          depthMat.total(), &depth);
    zeb_image out;
    if (zeb_engine_set_image(engine, &photo, &depth) != ZEB_OK ||
        zeb_engine_get_output_size(engine, ZEB_FORMAT_NV21, &out) != ZEB_OK) {
        state.SkipWithError("set image");
        zeb_engine_destroy(engine);
        return;
    }
    std::vector<uint8_t> luma(out.planes[0].size), chroma(out.planes[1].size);
    out.planes[0].data = luma.data();
    out.planes[1].data = chroma.data();
    for (auto _ : state) {
        if (zeb_engine_render_preview(engine, kX, kY, kFNumber, &out) != ZEB_OK) {
            state.SkipWithError("render");
        }
    }
    zeb_engine_destroy(engine);
}
BENCHMARK(BM_EnginePreviewFromStridedYuv420888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
