// The YUV helpers on a 12 MP (4160 x 3120) frame against libyuv's equivalents and against a plain
// memcpy of the same bytes, in one run:
//   YV12toNV21 (raw buffer)  vs  libyuv::I420ToNV21 (copy Y, interleave V and U)
//   YUV_YV12Split            vs  libyuv::I420Copy (the three planes copied out of the frame)
//   UVMergeSP                vs  libyuv::MergeUVPlane
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <vector>

#include "zeb/yuv.h"

namespace {

constexpr int kWidth = 4160;
constexpr int kHeight = 3120;
constexpr size_t kYSize = static_cast<size_t>(kWidth) * kHeight;
constexpr size_t kCSize = kYSize / 4;
constexpr size_t kFrame = kYSize + 2 * kCSize;

cv::Mat frame() {
    cv::Mat yv12(kHeight * 3 / 2, kWidth, CV_8UC1);
    cv::randu(yv12, 0, 256);
    return yv12;
}

void memcpyBytes(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> src(bytes, 7), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// --- YV12 to NV21 into a raw buffer ---

void BM_YV12toNV21_zeb(benchmark::State& state) {
    cv::Mat yv12 = frame();
    std::vector<uint8_t> nv21(kFrame);
    for (auto _ : state) {
        YV12toNV21(yv12, nv21.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrame);
}

void BM_YV12toNV21_libyuv(benchmark::State& state) {
    cv::Mat yv12 = frame();
    const uint8_t* y = yv12.data;
    const uint8_t* v = y + kYSize;
    const uint8_t* u = v + kCSize;
    std::vector<uint8_t> nv21(kFrame);
    for (auto _ : state) {
        libyuv::I420ToNV21(y, kWidth, u, kWidth / 2, v, kWidth / 2, nv21.data(), kWidth,
                           nv21.data() + kYSize, kWidth, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrame);
}

void BM_YV12toNV21_memcpy(benchmark::State& state) { memcpyBytes(state, kFrame); }

// --- packed YV12 into three planes ---

void BM_YV12Split_zeb(benchmark::State& state) {
    cv::Mat yv12 = frame();
    cv::Mat y, u, v;
    for (auto _ : state) {
        YUV_YV12Split(yv12, y, u, v);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrame);
}

void BM_YV12Split_libyuv(benchmark::State& state) {
    cv::Mat yv12 = frame();
    const uint8_t* y = yv12.data;
    const uint8_t* v = y + kYSize;
    const uint8_t* u = v + kCSize;
    std::vector<uint8_t> dy(kYSize), du(kCSize), dv(kCSize);
    for (auto _ : state) {
        libyuv::I420Copy(y, kWidth, u, kWidth / 2, v, kWidth / 2, dy.data(), kWidth, du.data(),
                         kWidth / 2, dv.data(), kWidth / 2, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrame);
}

void BM_YV12Split_memcpy(benchmark::State& state) { memcpyBytes(state, kFrame); }

// --- two chroma planes into one interleaved plane ---

void BM_UVMergeSP_zeb(benchmark::State& state) {
    cv::Mat u(kHeight / 2, kWidth / 2, CV_8UC1), v(kHeight / 2, kWidth / 2, CV_8UC1), uv;
    cv::randu(u, 0, 256);
    cv::randu(v, 0, 256);
    for (auto _ : state) {
        UVMergeSP(u, v, uv);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kCSize);
}

void BM_UVMergeSP_libyuv(benchmark::State& state) {
    cv::Mat u(kHeight / 2, kWidth / 2, CV_8UC1), v(kHeight / 2, kWidth / 2, CV_8UC1);
    cv::randu(u, 0, 256);
    cv::randu(v, 0, 256);
    std::vector<uint8_t> uv(2 * kCSize);
    for (auto _ : state) {
        libyuv::MergeUVPlane(u.data, kWidth / 2, v.data, kWidth / 2, uv.data(), kWidth, kWidth / 2,
                             kHeight / 2);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kCSize);
}

void BM_UVMergeSP_memcpy(benchmark::State& state) { memcpyBytes(state, 2 * kCSize); }

}  // namespace

BENCHMARK(BM_YV12toNV21_zeb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_YV12toNV21_libyuv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_YV12toNV21_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_YV12Split_zeb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_YV12Split_libyuv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_YV12Split_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UVMergeSP_zeb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UVMergeSP_libyuv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UVMergeSP_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
