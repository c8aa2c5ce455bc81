#include "tool_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zeb/image_buf.h"
#include "zeb/limits.h"

namespace zeb::tools {

namespace {

struct FormatName {
    const char* name;
    int format;
};

constexpr FormatName kFormats[] = {{"rgba", ZEB_FORMAT_RGBA},
                                   {"bgra", ZEB_FORMAT_BGRA},
                                   {"nv21", ZEB_FORMAT_NV21},
                                   {"i420", ZEB_FORMAT_I420},
                                   {"yv12", ZEB_FORMAT_YV12}};

bool parseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < -1000000000L || v > 1000000000L) return false;
    value = static_cast<int>(v);
    return true;
}

bool parseFocus(const std::string& text, std::pair<int, int>& focus) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    return parseInt(text.substr(0, comma), focus.first) &&
           parseInt(text.substr(comma + 1), focus.second);
}

bool parseFNumber(const std::string& text, float& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}

}  // namespace

const char* formatName(int format) {
    for (const FormatName& f : kFormats) {
        if (f.format == format) return f.name;
    }
    return "?";
}

bool parseOptions(int argc, char** argv, ToolOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        const bool takesValue = arg == "--image" || arg == "--depth" || arg == "--focus" ||
                                arg == "--fnumber" || arg == "--output" || arg == "--save-image" ||
                                arg == "--format" || arg == "--prop" || arg == "--out-dir";
        if (!takesValue) {
            error = "unknown argument '" + arg + "'";
            return false;
        }
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        if (arg == "--image") {
            options.image = value;
        } else if (arg == "--depth") {
            options.depth = value;
        } else if (arg == "--save-image") {
            options.saveImage = value;
        } else if (arg == "--output") {
            options.output = value;
        } else if (arg == "--out-dir") {
            if (value.empty()) {
                error = "--out-dir needs a folder";
                return false;
            }
            options.outDir = value;
        } else if (arg == "--focus") {
            std::pair<int, int> focus;
            if (!parseFocus(value, focus)) {
                error = "--focus wants X,Y in whole pixels, got '" + value + "'";
                return false;
            }
            options.focus = focus;
        } else if (arg == "--fnumber") {
            float f = 0;
            if (!parseFNumber(value, f)) {
                error = "--fnumber wants a number, got '" + value + "'";
                return false;
            }
            if (f <= zeb::kFNumberFloor) {
                char floor[16];
                std::snprintf(floor, sizeof(floor), "%g", zeb::kFNumberFloor);
                error = "--fnumber must be above " + std::string(floor) + ", got '" + value + "'";
                return false;
            }
            options.fNumber = f;
        } else if (arg == "--format") {
            bool known = false;
            for (const FormatName& f : kFormats) {
                if (value == f.name) {
                    options.format = f.format;
                    known = true;
                }
            }
            if (!known) {
                error = "--format is one of rgba, bgra, nv21, i420, yv12, got '" + value + "'";
                return false;
            }
        } else {  // --prop
            const size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0) {
                error = "--prop wants key=value, got '" + value + "'";
                return false;
            }
            options.properties.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        }
    }
    if (options.help || !options.singleRender()) return true;

    std::string missing;
    if (options.image.empty()) missing += " --image";
    if (options.depth.empty()) missing += " --depth";
    if (!options.focus) missing += " --focus";
    if (!options.fNumber) missing += " --fnumber";
    if (options.output.empty()) missing += " --output";
    if (!missing.empty()) {
        error = "a single render also needs" + missing;
        return false;
    }
    return true;
}

std::string usageText(const char* program) {
    std::string p = program;
    return "Usage:\n"
           "  " +
           p +
           " [--out-dir D] [--prop key=value]...\n"
           "  " +
           p +
           " --image F --depth F --focus X,Y --fnumber N --output F\n"
           "      [--save-image F] [--format rgba|bgra|nv21|i420|yv12] [--prop key=value]...\n"
           "  " +
           p +
           " --help\n"
           "\n"
           "Renders refocused pictures through the zebrefocus library: the focus plane stays\n"
           "sharp and the rest is blurred as a large-aperture lens would blur it.\n"
           "\n"
           "Without --image it renders a built-in scene (1920 x 1440 photograph, 480 x 360\n"
           "depth map) at several focus points and f-numbers, one of them saved from a\n"
           "3840 x 2880 photograph, and writes the pictures into the output folder.\n"
           "\n"
           "Options:\n"
           "  --image F        photograph (any file OpenCV reads)\n"
           "  --depth F        its 8-bit depth (disparity) map: bright = near. A map whose aspect\n"
           "                   ratio differs from the photograph's, or that is too large for the\n"
           "                   engine, is resized (nearest neighbour, codes kept) to the\n"
           "                   photograph's aspect ratio, at most a quarter of its height\n"
           "  --focus X,Y      focus point in pixels of the photograph (column, row)\n"
           "  --fnumber N      simulated f-number, above 0.875: 1.0 blurs most, 8 and above\n"
           "                   only soften, 16 returns the photograph unchanged\n"
           "  --output F       picture to write; the extension picks the codec (.jpg, .png)\n"
           "  --save-image F   render the picture to save from this photograph instead\n"
           "                   (saveRefocus, usually the full-resolution one); the focus point\n"
           "                   is still given in pixels of --image and scaled to this one\n"
           "  --format L       pixel layout the library writes the render in (default bgra);\n"
           "                   the YUV layouts need an even width and height\n"
           "  --out-dir D      folder for the built-in scene's pictures (default out)\n"
           "  --prop key=value set a system property before anything runs, e.g.\n"
           "                   sys.zeb.loglevel=1 (debug log lines on standard error) or\n"
           "                   sys.zeb.refocus.dump=1 (dump the inputs; ZEB_DUMP_DIR names the\n"
           "                   folder)\n"
           "  --help           this text\n"
           "\n"
           "Exit status: 0 success, 1 a file could not be read or written or the library\n"
           "refused a call, 2 bad or missing arguments.\n";
}

}  // namespace zeb::tools
