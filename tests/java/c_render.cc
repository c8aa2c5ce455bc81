// The oracle of the Java binding's picture tests: the same render through the C engine interface.
//
//   zeb_c_render PHOTO.rgba W H DEPTH.gray X Y FNUMBER FORMAT OUT [SAVE.rgba SW SH]
//
// PHOTO is packed RGBA of W x H, DEPTH the W x H disparity. Without SAVE it writes the preview
// focused at (X, Y) in FORMAT (a zeb_format code, packed) to OUT; with SAVE it writes the save
// render of that RGBA photograph of SW x SH instead.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "zeb/engine.h"

namespace {

std::vector<uint8_t> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int fail(const char* what, zeb_engine* engine) {
    char message[512] = "";
    zeb_engine_get_last_error(engine, message, sizeof message);
    std::fprintf(stderr, "%s failed: %s\n", what, message);
    zeb_engine_destroy(engine);
    return 1;
}

// A packed buffer of `bytes` as a zeb_image in `format`, or nothing.
bool packed(int32_t format, int32_t w, int32_t h, std::vector<uint8_t>& bytes, zeb_image& image) {
    return zeb_image_init_packed(format, w, h, bytes.data(), bytes.size(), &image) == ZEB_OK;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 10 && argc != 13) {
        std::fprintf(stderr, "usage: %s PHOTO W H DEPTH X Y FNUMBER FORMAT OUT [SAVE SW SH]\n",
                     argv[0]);
        return 2;
    }
    const int32_t w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    const int32_t x = std::atoi(argv[5]), y = std::atoi(argv[6]);
    const float fNumber = std::strtof(argv[7], nullptr);
    const int32_t format = std::atoi(argv[8]);
    std::vector<uint8_t> photo = readFile(argv[1]), depth = readFile(argv[4]);

    zeb_engine_options options;
    zeb_engine_options_init(&options);
    options.capacity_width = 2 * w;
    options.capacity_height = 2 * h;
    options.device = "any";
    zeb_engine* engine = nullptr;
    if (zeb_engine_create(&options, &engine) != ZEB_OK) return fail("create", nullptr);

    zeb_image photoImage, depthImage;
    if (!packed(ZEB_FORMAT_RGBA, w, h, photo, photoImage) ||
        !packed(ZEB_FORMAT_GRAY, w, h, depth, depthImage)) {
        return fail("reading the inputs", engine);
    }
    if (zeb_engine_set_image(engine, &photoImage, &depthImage) != ZEB_OK) {
        return fail("set image", engine);
    }

    std::vector<uint8_t> out;
    zeb_image layout;
    if (argc == 10) {
        if (zeb_engine_get_output_size(engine, format, &layout) != ZEB_OK) {
            return fail("output size", engine);
        }
        out.resize(zeb_buffer_bytes(format, layout.width, layout.height));
        zeb_image output;
        if (!packed(format, layout.width, layout.height, out, output) ||
            zeb_engine_render_preview(engine, x, y, fNumber, &output) != ZEB_OK) {
            return fail("preview", engine);
        }
    } else {
        const int32_t sw = std::atoi(argv[11]), sh = std::atoi(argv[12]);
        std::vector<uint8_t> save = readFile(argv[10]);
        zeb_image saveImage, output;
        out.resize(zeb_buffer_bytes(format, sw, sh));
        if (!packed(ZEB_FORMAT_RGBA, sw, sh, save, saveImage) ||
            !packed(format, sw, sh, out, output) ||
            zeb_engine_render_save(engine, &saveImage, x, y, fNumber, &output) != ZEB_OK) {
            return fail("save", engine);
        }
    }
    zeb_engine_destroy(engine);
    std::ofstream(argv[9], std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return 0;
}
