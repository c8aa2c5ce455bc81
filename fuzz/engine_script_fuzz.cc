// The engine-handle interface driven by scripts of calls on two engines: create (small blur
// buffers, the CPU engine), set image, previews and saves, lens settings, the queries, destroy,
// in any order and on either engine. Photographs, depth maps and outputs are described plane by
// plane inside two arenas, one for inputs and one for outputs, at fuzzed offsets with fuzzed
// strides and sizes, so that an output's planes may overlap one another. Oracles, after every
// call:
// - inputs are never written (the input arena keeps its bytes);
// - a failed render writes nothing (the output arena keeps its bytes);
// - a successful one writes only inside the planes its output declares;
// - the arenas' guard bytes stay, and AddressSanitizer sees every read and write beyond them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "zeb/engine.h"

namespace {

constexpr size_t kArenaBytes = 24 * 1024;
constexpr size_t kGuardBytes = 64;
constexpr int kMaxSide = 48;

constexpr int32_t kImageFormats[] = {ZEB_FORMAT_RGBA, ZEB_FORMAT_BGRA, ZEB_FORMAT_NV21,
                                     ZEB_FORMAT_I420, ZEB_FORMAT_YV12, ZEB_FORMAT_YUV_420_888,
                                     ZEB_FORMAT_GRAY, ZEB_FORMAT_BGR,  17,
                                     0,               -1};
constexpr float kFNumbers[] = {0.875f, 0.9f, 1.0f, 1.4f, 2.0f, 7.0f, 16.0f, 22.0f};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

int32_t imageFormat(zeb::fuzz::Input& in) {
    const uint8_t b = in.byte();
    // Mostly the formats every call takes, so that scripts reach the renders.
    return b < 192 ? kImageFormats[b % 6] : kImageFormats[b % (sizeof kImageFormats / 4)];
}

float fNumber(zeb::fuzz::Input& in) {
    const uint8_t choice = in.byte();
    return choice < 224 ? kFNumbers[choice % 8] : in.real();
}

// Bytes that images are placed in, an allocation of exactly its size plus a guard.
struct Arena {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kArenaBytes + kGuardBytes, 0xA5);
    uint8_t* at(size_t offset) { return bytes.data() + offset; }
    bool guardIntact() const {
        return std::all_of(bytes.end() - kGuardBytes, bytes.end(),
                           [](uint8_t b) { return b == 0xA5; });
    }
};

// An image of `format` and size in `arena`: either the tight layout with its planes placed one
// after another or at fuzzed offsets (overlapping or not), or every field fuzzed. Each plane
// stays inside the arena, the guard excepted.
zeb_image place(zeb::fuzz::Input& in, Arena& arena, int32_t format, int width, int height) {
    zeb_image image{};
    const uint8_t how = in.byte() % 4;
    if (how < 3 && zeb_image_init_layout(format, width, height, &image) == ZEB_OK) {
        size_t next = 0;
        for (zeb_plane& p : image.planes) {
            if (p.size == 0) continue;
            if (how == 1) {
                // Wider rows, the last one still ending right after its last sample.
                const int32_t pad = in.range(0, 8);
                const size_t rows = (p.size + size_t(p.row_stride) - 1) / size_t(p.row_stride);
                p.size += size_t(pad) * (rows - 1);
                p.row_stride += pad;
            }
            const size_t offset = how == 2 ? size_t(in.range(0, int(kArenaBytes))) : next;
            if (offset + p.size > kArenaBytes) {
                p.data = nullptr;
                continue;
            }
            p.data = arena.at(offset);
            next = offset + p.size;
        }
        return image;
    }
    image.format = format;
    image.width = width;
    image.height = height;
    for (zeb_plane& p : image.planes) {
        const size_t offset = size_t(in.range(0, int(kArenaBytes)));
        p.size = size_t(in.range(0, int(kArenaBytes - offset)));
        p.data = in.byte() == 0 ? nullptr : arena.at(offset);
        p.row_stride = in.range(-4, 400);
        p.pixel_stride = in.range(0, 4);
    }
    return image;
}

// Whether every byte in which `after` differs from `before` lies inside a plane of `image`.
bool writesInsidePlanes(const std::vector<uint8_t>& before, const Arena& after,
                        const zeb_image& image) {
    const uint8_t* base = after.bytes.data();
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after.bytes[i]) continue;
        bool inside = false;
        for (const zeb_plane& p : image.planes) {
            if (p.data == nullptr) continue;
            const size_t start = size_t(p.data - base);
            inside = inside || (i >= start && i < start + p.size);
        }
        if (!inside) return false;
    }
    return true;
}

struct Script {
    zeb_engine* engines[2] = {nullptr, nullptr};
    Arena inputs;
    Arena outputs;

    ~Script() {
        for (zeb_engine* e : engines) zeb_engine_destroy(e);
    }

    // A photograph or a depth map in the input arena, its pixels from the input.
    zeb_image input(zeb::fuzz::Input& in, int32_t format, int width, int height) {
        in.fill(inputs.at(0), kArenaBytes);
        return place(in, inputs, format, width, height);
    }

    // Runs a render that writes into `output`, and checks the oracles around it.
    template <typename Render>
    void render(const zeb_image& output, Render&& call) {
        const std::vector<uint8_t> inputsBefore = inputs.bytes;
        const std::vector<uint8_t> before(outputs.bytes.begin(),
                                          outputs.bytes.begin() + kArenaBytes);
        const zeb_status status = call();
        check(inputs.bytes == inputsBefore);
        check(outputs.guardIntact());
        if (status != ZEB_OK) {
            check(std::equal(before.begin(), before.end(), outputs.bytes.begin()));
        } else {
            check(writesInsidePlanes(before, outputs, output));
        }
    }

    void step(zeb::fuzz::Input& in) {
        zeb_engine*& engine = engines[in.byte() % 2];
        switch (in.byte() % 9) {
            case 0: {
                if (engine != nullptr) break;
                zeb_engine_options options;
                zeb_engine_options_init(&options);
                options.capacity_width = in.range(-1, 200);
                options.capacity_height = in.range(-1, 160);
                options.device = in.byte() < 240 ? "cpu" : "none of them";
                const zeb_status status = zeb_engine_create(&options, &engine);
                check((status == ZEB_OK) == (engine != nullptr));
                break;
            }
            case 1:
                zeb_engine_destroy(engine);
                engine = nullptr;
                break;
            case 2:
            case 3: {
                const int32_t format = imageFormat(in);
                const int w = in.range(1, 64), h = in.range(1, 64);
                const zeb_image photo = input(in, format, w, h);
                // The depth map after the photograph, in the same arena.
                zeb_image depth{};
                const int dw = in.range(1, kMaxSide), dh = in.range(1, kMaxSide);
                if (zeb_image_init_layout(in.byte() < 240 ? ZEB_FORMAT_GRAY : imageFormat(in), dw,
                                          dh, &depth) == ZEB_OK) {
                    const size_t offset = size_t(in.range(0, int(kArenaBytes)));
                    if (offset + depth.planes[0].size <= kArenaBytes) {
                        depth.planes[0].data = inputs.at(offset);
                    }
                }
                const std::vector<uint8_t> before = inputs.bytes;
                zeb_engine_set_image(engine, in.byte() == 0 ? nullptr : &photo, &depth);
                check(inputs.bytes == before);
                break;
            }
            case 4:
            case 5: {
                zeb_image layout{};
                const int32_t format = imageFormat(in);
                const bool sized = zeb_engine_get_output_size(engine, format, &layout) == ZEB_OK;
                const int w = sized && in.byte() < 224 ? layout.width : in.range(0, 64);
                const int h = sized && in.byte() < 224 ? layout.height : in.range(0, 64);
                const zeb_image out = place(in, outputs, format, w, h);
                const int x = in.range(-4, 70), y = in.range(-4, 70);
                const float f = fNumber(in);
                render(out, [&] { return zeb_engine_render_preview(engine, x, y, f, &out); });
                break;
            }
            case 6: {
                const int32_t format = imageFormat(in);
                const int w = in.range(1, 64), h = in.range(1, 64);
                const zeb_image photo = input(in, format, w, h);
                const zeb_image out = place(in, outputs, imageFormat(in), w, h);
                const int x = in.range(-4, 70), y = in.range(-4, 70);
                const float f = fNumber(in);
                render(out, [&] { return zeb_engine_render_save(engine, &photo, x, y, f, &out); });
                break;
            }
            case 7:
                switch (in.byte() % 3) {
                    case 0:
                        zeb_engine_set_aperture(engine, in.range(-2, 20), in.real(), in.real());
                        break;
                    case 1:
                        zeb_engine_set_highlights(engine, in.real());
                        break;
                    default:
                        zeb_engine_set_focus_range(engine, in.real(), in.real(), in.real());
                        break;
                }
                break;
            default: {
                char message[48] = {};
                const size_t length = zeb_engine_get_last_error(engine, message, sizeof message);
                check(std::find(message, message + sizeof message, '\0') ==
                      message + std::min(length, sizeof message - 1));
                zeb_engine_get_device(engine);
                break;
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zeb::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zeb::fuzz::Input in(data, size);
    Script script;
    for (int step = 0; step < 24 && !in.empty(); ++step) script.step(in);
    return 0;
}
