// zeb-refocus's argument parser and depth planning driven by the input: argument lists of the
// program's own option names mixed with fuzzed words, then the depth-map plan for fuzzed
// photograph and map sizes at the parsed work scale. Oracles: nothing throws; accepted options
// lie in their ranges; a usable plan is a map of at least 4 x 4 that the default engine's blur
// buffers hold, each side within a pixel of one scale of the photograph; applied to a map, the
// plan gives a map of its size.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "depth_map.h"
#include "fuzz_input.h"
#include "tool_options.h"
#include "zeb/limits.h"

namespace {

using zeb::tools::Command;

constexpr const char* kWords[] = {
    "--help",       "--version",   "--verbose", "--quiet",      "--image",     "--depth",
    "--save-image", "--save-depth", "--output", "--out-dir",    "--stereo",    "--focus",
    "--fnumber",    "--work-scale", "--format", "--prop",       "--device",    "--blades",
    "--rotation",   "--roundness", "--highlights", "--focus-range", "-h",      "demo",
    "view",         "1,1",         "0.5,0.5",   "1.0,1.0",      "2",           "1.4,2.8,5.6",
    "0.875",        "nan",         "inf",       "-0",           "1e308",       "0x10",
    "nv21",         "bgra",        "circle",    "gpu",          "cpu",         "any",
    "a.jpg",        "b.png",       "x=y",       "sys.zeb.loglevel=1", "",      "40,1,2",
    "12x40",        "1.5",         "0.25",      "360",          "-360.5",      "16",
    "--quality",    "--lossless",  "--strip",   "--force",      "--depth-channel", "red",
    "1,1:0.5,0.5",  "{name}_{x}_{y}_f{f}.jpg", "photo.heic"};

std::string word(zeb::fuzz::Input& in) {
    const uint8_t choice = in.byte();
    if (choice < 200) return kWords[choice % (sizeof kWords / sizeof kWords[0])];
    std::string text(static_cast<size_t>(in.range(0, 24)), '\0');
    for (char& c : text) c = static_cast<char>(in.byte());
    return text;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkOptions(const zeb::tools::ToolOptions& o) {
    for (float f : o.fNumbers) check(std::isfinite(f) && f > zeb::kFNumberFloor);
    if (o.workScale) check(*o.workScale > 0.0 && *o.workScale <= 1.0);
    for (const zeb::tools::FocusPoint& focus : o.focus) {
        if (!focus.relative) continue;
        check(focus.x >= 0.0 && focus.x <= 1.0 && focus.y >= 0.0 && focus.y <= 1.0);
        const auto [x, y] = focus.pixel(1282, 1110);
        check(x >= 0 && x < 1282 && y >= 0 && y < 1110);
    }
    if (o.lens.blades) check(*o.lens.blades == 0 || (*o.lens.blades >= 5 && *o.lens.blades <= 16));
    zeb::tools::lensText(o.lens);
    zeb::tools::formatName(o.format);
    for (float f : o.fNumbers) {
        check(!zeb::tools::outputName(o.output.empty() ? "out_{x}_{y}.jpg" : o.output, "photo", 1,
                                      2, f, o.focus.size() > 1, o.fNumbers.size() > 1)
                   .empty());
    }
}

// A side from a few pixels to past what any file holds.
int side(zeb::fuzz::Input& in) {
    switch (in.byte() % 4) {
        case 0:
            return in.range(1, 16);
        case 1:
            return in.range(1, 5000);
        case 2:
            return in.range(1, 65535) * in.range(1, 64);
        default:
            return in.range(1, 65535) * in.range(1, 32767);
    }
}

void checkPlan(const cv::Size photo, const cv::Size depth, double scale) {
    const zeb::tools::DepthPlan plan = zeb::tools::planDepth(photo, depth, scale);
    check(!plan.note.empty());
    if (!plan.usable) return;
    check(plan.size.width >= 4 && plan.size.height >= 4);
    check(zeb::depthFitsBuffers(plan.size.width, plan.size.height, zeb::kDefaultInitWidth,
                                zeb::kDefaultInitHeight));
    // Both sides within a pixel of one scale of the photograph's.
    const double w = plan.size.width, h = plan.size.height;
    const double lo = std::max((w - 1) / photo.width, (h - 1) / photo.height);
    const double hi = std::min((w + 1) / photo.width, (h + 1) / photo.height);
    check(lo <= hi * (1 + 1e-12));
    // Small maps are resized for real.
    if (int64_t(depth.width) * depth.height <= 4096 &&
        int64_t(plan.size.width) * plan.size.height <= 65536) {
        cv::Mat map(depth, CV_8UC1, cv::Scalar(77));
        const cv::Mat resized = zeb::tools::applyDepthPlan(map, plan);
        check(resized.size() == plan.size && resized.type() == CV_8UC1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zeb::fuzz::Input in(data, size);
    const Command command = in.byte() % 2 == 0 ? Command::render : Command::demo;
    std::vector<std::string> args(static_cast<size_t>(in.range(0, 12)));
    for (std::string& a : args) a = word(in);
    zeb::tools::ToolOptions options;
    std::string error;
    if (zeb::tools::parseOptions(command, args, options, error)) {
        checkOptions(options);
    } else {
        check(!error.empty());
    }
    const double scale = options.workScale.value_or(zeb::tools::kDefaultWorkScale);
    const cv::Size photo(side(in), side(in));
    const bool same = in.byte() % 2 == 0;
    checkPlan(photo, same ? photo : cv::Size(side(in), side(in)), scale);
    return 0;
}
