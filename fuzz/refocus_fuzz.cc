// The exported refocus functions driven by the input: a script of set-image, preview, save and
// version calls with fuzzed sizes, layouts, pixels, focus points and f-numbers, on one engine
// with small buffers so that the kernel stays cheap.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "zeb/image_buf.h"
#include "zeb/refocus.h"

namespace {

constexpr int kMaxSide = 64;
constexpr int kFormats[] = {ZEB_FORMAT_GRAY,
                            ZEB_FORMAT_RGB,
                            ZEB_FORMAT_BGR,
                            ZEB_FORMAT_RGBA,
                            ZEB_FORMAT_BGRA,
                            ZEB_FORMAT_NV12,
                            ZEB_FORMAT_NV21,
                            ZEB_FORMAT_I420,
                            ZEB_FORMAT_YV12,
                            0,
                            25,
                            -1};
constexpr float kFNumbers[] = {0.875f, 0.9f, 1.0f, 1.4f, 2.0f, 7.0f, 16.0f, 1e30f};

int format(zeb::fuzz::Input& in) { return kFormats[in.byte() % (sizeof kFormats / sizeof(int))]; }

float fNumber(zeb::fuzz::Input& in) {
    const uint8_t choice = in.byte();
    return choice < 128 ? kFNumbers[choice % 8] : in.real();
}

// A record over a buffer large enough for any layout of its size (the caller's duty), or with a
// null buffer now and then.
struct Picture {
    std::vector<uint8_t> bytes;
    zeb_img_buf record{};

    Picture(zeb::fuzz::Input& in, int maxSide) {
        const int w = in.range(0, maxSide);
        const int h = in.range(0, maxSide);
        bytes.resize(size_t(4) * w * h + 1);
        in.fill(bytes.data(), bytes.size());
        record = {in.byte() == 0 ? nullptr : bytes.data(), w, h, format(in)};
    }
};

// An output of every layout for the largest picture, with a guard the library must not touch.
struct Output {
    static constexpr size_t kCapacity = size_t(4) * kMaxSide * kMaxSide;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kCapacity + 64, 0xA5);
    zeb_img_buf record{};

    explicit Output(zeb::fuzz::Input& in) { record = {bytes.data(), -1, -1, format(in)}; }
    void checkGuard() const {
        for (size_t i = kCapacity; i < bytes.size(); ++i) {
            if (bytes[i] != 0xA5) __builtin_trap();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zeb::fuzz::quietLog();
    // Buffers for a depth map of up to 50 x 50.
    return zeb_refocus_init(160, 120) == 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zeb::fuzz::Input in(data, size);
    for (int step = 0; step < 6 && !in.empty(); ++step) {
        switch (in.byte() % 4) {
            case 0: {
                Picture photo(in, kMaxSide);
                Picture depth(in, kMaxSide);
                depth.record.format = in.byte() < 224 ? ZEB_FORMAT_GRAY : format(in);
                zeb_refocus_setRefocusImage(in.byte() == 0 ? nullptr : &photo.record,
                                            &depth.record);
                break;
            }
            case 1: {
                const int x = in.range(-8, kMaxSide + 8);
                const int y = in.range(-8, kMaxSide + 8);
                const float f = fNumber(in);
                Output out(in);
                zeb_refocus_doRefocus(x, y, f, in.byte() == 0 ? nullptr : &out.record);
                out.checkGuard();
                break;
            }
            case 2: {
                Picture photo(in, kMaxSide);
                const int x = in.range(-8, kMaxSide + 8);
                const int y = in.range(-8, kMaxSide + 8);
                const float f = fNumber(in);
                Output out(in);
                zeb_refocus_saveRefocus(&photo.record, x, y, f, &out.record);
                out.checkGuard();
                break;
            }
            default:
                zeb_refocus_getVersion();
                break;
        }
    }
    return 0;
}
