// The exported refocus functions driven by the input: a script of calls with fuzzed sizes,
// layouts, pixels, focus points and f-numbers, on small buffers so that the kernel stays cheap.
// The record functions work on one global engine; the engine handle's functions on one handle,
// with images described plane by plane (strides and sizes fuzzed, each plane in an allocation of
// exactly its stated size, so that a read or write beyond it is an AddressSanitizer report) and
// the lens settings.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "zeb/engine.h"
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

// A zeb_image with fuzzed plane descriptions; each plane its own allocation of `size` bytes.
struct Planes {
    std::vector<std::vector<uint8_t>> bytes;
    zeb_image image{};

    Planes(zeb::fuzz::Input& in, int formatCode) {
        image.format = formatCode;
        image.width = in.range(0, 48);
        image.height = in.range(0, 48);
        for (zeb_plane& plane : image.planes) {
            bytes.emplace_back(static_cast<size_t>(in.range(0, 12 * 1024)));
            in.fill(bytes.back().data(), bytes.back().size());
            plane.data = bytes.back().empty() || in.byte() == 0 ? nullptr : bytes.back().data();
            plane.size = bytes.back().size();
            plane.row_stride = in.range(-4, 200);
            plane.pixel_stride = in.range(0, 4);
        }
    }
};

int imageFormat(zeb::fuzz::Input& in) {
    return in.byte() % 8 == 0 ? ZEB_FORMAT_YUV_420_888 : format(in);
}

zeb_engine* g_engine = nullptr;

void engineStep(zeb::fuzz::Input& in) {
    switch (in.byte() % 4) {
        case 0: {
            Planes photo(in, imageFormat(in));
            Planes depth(in, in.byte() < 224 ? ZEB_FORMAT_GRAY : format(in));
            zeb_engine_set_image(g_engine, &photo.image, &depth.image);
            break;
        }
        case 1: {
            const int x = in.range(-8, kMaxSide + 8);
            const int y = in.range(-8, kMaxSide + 8);
            const float f = fNumber(in);
            Planes out(in, imageFormat(in));
            zeb_engine_render_preview(g_engine, x, y, f, &out.image);
            break;
        }
        case 2: {
            Planes photo(in, imageFormat(in));
            const int x = in.range(-8, kMaxSide + 8);
            const int y = in.range(-8, kMaxSide + 8);
            const float f = fNumber(in);
            Planes out(in, imageFormat(in));
            zeb_engine_render_save(g_engine, &photo.image, x, y, f, &out.image);
            break;
        }
        default: {
            const int blades = in.range(-2, 20);
            const float rotation = in.real();
            const float roundness = in.real();
            zeb_engine_set_aperture(g_engine, blades, rotation, roundness);
            zeb_engine_set_highlights(g_engine, in.real());
            zeb_engine_set_focus_range(g_engine, in.real(), in.real(), in.real());
            break;
        }
    }
    char message[64];
    zeb_engine_get_last_error(g_engine, message, sizeof message);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zeb::fuzz::quietLog();
    // Buffers for a depth map of up to 50 x 50, for both kinds of calls.
    zeb_engine_options options;
    zeb_engine_options_init(&options);
    options.capacity_width = 160;
    options.capacity_height = 120;
    if (zeb_engine_create(&options, &g_engine) != ZEB_OK) return 1;
    return zeb_refocus_init(160, 120) == 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zeb::fuzz::Input in(data, size);
    for (int step = 0; step < 6 && !in.empty(); ++step) {
        switch (in.byte() % 5) {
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
            case 3:
                engineStep(in);
                break;
            default:
                zeb_refocus_getVersion();
                break;
        }
    }
    return 0;
}
