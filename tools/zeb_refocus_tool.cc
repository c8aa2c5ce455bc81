// zeb-refocus: renders refocused pictures through the library's exported interface, from the
// built-in scene, from a photograph and its depth map, or from a stereo pair.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "demo_scene.h"
#include "depth_map.h"
#include "library_log.h"
#include "picture.h"
#include "stereo_depth.h"
#include "tool_options.h"
#include "zeb/engine.h"
#include "zeb/image_buf.h"
#include "zeb/image_file.h"
#include "zeb/properties.h"
#include "zeb/refocus.h"

namespace fs = std::filesystem;
using zeb::tools::fNumberText;
using zeb::tools::fromBgr;
using zeb::tools::fromGray;
using zeb::tools::kExitFailure;
using zeb::tools::kExitOk;
using zeb::tools::kExitUsage;
using zeb::tools::Picture;
using zeb::tools::readPicture;
using zeb::tools::writePicture;

namespace {

constexpr char kProgram[] = "zeb-refocus";
constexpr char kDeviceProperty[] = "sys.zeb.refocus.device";
constexpr char kInitFailed[] =
    "zeb_refocus_init failed (no OpenCL device? --device cpu runs without one)";

void fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

std::string sizeText(cv::Size s) {
    return std::to_string(s.width) + " x " + std::to_string(s.height);
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Runs one library call and prints how long it took.
template <class Call>
int timed(const std::string& stage, Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    zeb::tools::beginLibraryCall();
    const int rc = call();
    std::printf("  %-46s %9.1f ms%s\n", stage.c_str(), msSince(start), rc == 0 ? "" : "  FAILED");
    std::fflush(stdout);
    return rc;
}

// The library's engine for the life of a scope: uninitialised on every way out.
struct ScopedEngine {
    ScopedEngine() = default;
    ScopedEngine(const ScopedEngine&) = delete;
    ScopedEngine& operator=(const ScopedEngine&) = delete;
    ~ScopedEngine() { zeb_refocus_uninit(); }
};

// The iris of the lens options, with the library's default for every value not given.
zeb_status setAperture(const zeb::tools::LensOptions& lens) {
    return zeb_engine_set_aperture(zeb_refocus_getEngine(),
                                   lens.blades.value_or(ZEB_APERTURE_DEFAULT_BLADES),
                                   static_cast<float>(lens.rotation.value_or(0.0)),
                                   static_cast<float>(lens.roundness.value_or(0.0)));
}

// Gives the initialised engine the lens options and names them after `label`; nothing to do
// without them.
bool applyLens(const zeb::tools::LensOptions& lens, const char* label) {
    if (!lens.any()) return true;
    zeb_engine* engine = zeb_refocus_getEngine();
    zeb::tools::beginLibraryCall();
    const bool set = setAperture(lens) == ZEB_OK &&
                     zeb_engine_set_highlights(engine, static_cast<float>(lens.highlights.value_or(
                                                           ZEB_HIGHLIGHTS_DEFAULT))) == ZEB_OK &&
                     zeb_engine_set_focus_range(
                         engine, static_cast<float>(lens.focusRange.value_or(0.0)),
                         static_cast<float>(lens.front), static_cast<float>(lens.behind)) == ZEB_OK;
    if (!set) {
        zeb::tools::reportLibraryFailure("the lens settings were refused");
        return false;
    }
    std::printf("%s%s\n", label, zeb::tools::lensText(lens).c_str());
    return true;
}

// Creates the engine with the lens options and hands it the photograph and its depth map,
// printing each stage.
bool startEngine(Picture& photo, Picture& depth, const zeb::tools::LensOptions& lens) {
    if (timed("init", [] { return zeb_refocus_init(); }) != 0) {
        zeb::tools::reportLibraryFailure(kInitFailed);
        return false;
    }
    std::printf("  engine %s\n", zeb_refocus_getEngineName());
    if (!applyLens(lens, "  lens ")) return false;
    if (timed("setRefocusImage",
              [&] { return zeb_refocus_setRefocusImage(photo.record(), depth.record()); }) != 0) {
        zeb::tools::reportLibraryFailure("zeb_refocus_setRefocusImage failed");
        return false;
    }
    return true;
}

bool setProperties(const zeb::tools::ToolOptions& options) {
    auto properties = options.properties;
    if (!options.device.empty()) properties.emplace_back(kDeviceProperty, options.device);
    for (const auto& [key, value] : properties) {
        if (__system_property_set(key.c_str(), value.c_str()) != 0) {
            fail("cannot set property '" + key + "' (values hold at most " +
                 std::to_string(ZEB_PROPERTY_VALUE_MAX - 1) + " characters)");
            return false;
        }
    }
    return true;
}

// ---- The built-in scene -------------------------------------------------------------------

struct DemoRender {
    const char* name;
    const char* what;
    zeb::tools::ScenePoint focus;
    float fNumber;
};

int runDemo(const zeb::tools::ToolOptions& options) {
    const cv::Size saveSize(3840, 2880);
    const cv::Size photoSize(1920, 1440);
    const cv::Size depthSize(480, 360);
    std::error_code ec;
    fs::create_directories(options.outDir, ec);
    if (ec || !fs::is_directory(options.outDir)) {
        fail("cannot create the output folder '" + options.outDir + "'");
        return kExitFailure;
    }
    const auto out = [&](const std::string& name) {
        return (fs::path(options.outDir) / name).string();
    };

    std::printf("%s %s: built-in scene, photograph %s, depth map %s, saved from %s\n", kProgram,
                zeb_refocus_getVersion(), sizeText(photoSize).c_str(), sizeText(depthSize).c_str(),
                sizeText(saveSize).c_str());
    const auto sceneStart = std::chrono::steady_clock::now();
    // The preview photograph is the full-resolution one reduced, as a camera makes it.
    const zeb::tools::DemoScene scene = zeb::tools::makeDemoScene(saveSize, depthSize);
    cv::Mat previewBgr;
    cv::resize(scene.photo, previewBgr, photoSize, 0, 0, cv::INTER_AREA);
    const std::chrono::duration<double, std::milli> sceneTook =
        std::chrono::steady_clock::now() - sceneStart;
    std::printf("  %-46s %9.1f ms\n", "scene drawn (not the library)", sceneTook.count());

    Picture save = fromBgr(scene.photo);
    Picture photo = fromBgr(previewBgr);
    Picture depth = fromGray(scene.depth);
    std::vector<std::string> written;
    if (!writePicture(out("scene_photo.jpg"), photo) ||
        !writePicture(out("scene_depth.png"), depth)) {
        return kExitFailure;
    }
    written.push_back(out("scene_photo.jpg") + "  the photograph");
    written.push_back(out("scene_depth.png") + "  its depth map (bright = near)");

    ScopedEngine engine;
    if (!startEngine(photo, depth, options.lens)) return kExitFailure;

    const DemoRender renders[] = {
        {"subject_f1.0.jpg", "chart in focus, f/1.0", zeb::tools::kFocusSubject, 1.0f},
        {"subject_f2.0.jpg", "chart in focus, f/2.0", zeb::tools::kFocusSubject, 2.0f},
        {"background_f1.4.jpg", "lights in focus, f/1.4", zeb::tools::kFocusBackground, 1.4f},
        {"foreground_f2.8.jpg", "ball in focus, f/2.8", zeb::tools::kFocusForeground, 2.8f},
        {"subject_f16.jpg", "f/16: the photograph unchanged", zeb::tools::kFocusSubject, 16.0f},
    };
    Picture result;
    result.allocate(ZEB_FORMAT_BGRA, photoSize.width, photoSize.height);
    for (const DemoRender& r : renders) {
        const cv::Point p = r.focus.at(photoSize);
        const std::string stage = "doRefocus (" + std::to_string(p.x) + ", " + std::to_string(p.y) +
                                  ") " + fNumberText(r.fNumber);
        if (timed(stage, [&] {
                return zeb_refocus_doRefocus(p.x, p.y, r.fNumber, result.record());
            }) != 0) {
            zeb::tools::reportLibraryFailure("zeb_refocus_doRefocus failed");
            return kExitFailure;
        }
        if (r.fNumber == 16.0f && result.bytes() != photo.bytes()) {
            fail("the f/16 render differs from the photograph");
            return kExitFailure;
        }
        if (!writePicture(out(r.name), result)) return kExitFailure;
        written.push_back(out(r.name) + "  " + r.what);
    }

    // The lights behind the chart through an iris of five blades turned by 18 degrees.
    zeb::tools::LensOptions pentagon = options.lens;
    pentagon.blades = 5;
    pentagon.rotation = 18.0;
    const cv::Point sp5 = zeb::tools::kFocusSubject.at(photoSize);
    const std::string stage5 = "doRefocus (" + std::to_string(sp5.x) + ", " +
                               std::to_string(sp5.y) + ") f/1.0, 5 blades 18 deg";
    if (timed(stage5,
              [&] {
                  return setAperture(pentagon) == ZEB_OK
                             ? zeb_refocus_doRefocus(sp5.x, sp5.y, 1.0f, result.record())
                             : -1;
              }) != 0 ||
        setAperture(options.lens) != ZEB_OK) {
        zeb::tools::reportLibraryFailure("the render with five blades failed");
        return kExitFailure;
    }
    const std::string pentagonName = "subject_f1.0_5_blades.jpg";
    if (!writePicture(out(pentagonName), result)) return kExitFailure;
    written.push_back(out(pentagonName) +
                      "  chart in focus, f/1.0, five blades turned by 18 degrees");

    // The picture to save, rendered from the full-resolution photograph with the focus point in
    // its pixels.
    const float saveF = 1.4f;
    const cv::Point sp = zeb::tools::kFocusSubject.at(saveSize);
    Picture saved;
    saved.allocate(ZEB_FORMAT_BGRA, saveSize.width, saveSize.height);
    const std::string stage = "saveRefocus " + sizeText(saveSize) + " (" + std::to_string(sp.x) +
                              ", " + std::to_string(sp.y) + ") " + fNumberText(saveF);
    if (timed(stage, [&] {
            return zeb_refocus_saveRefocus(save.record(), sp.x, sp.y, saveF, saved.record());
        }) != 0) {
        zeb::tools::reportLibraryFailure("zeb_refocus_saveRefocus failed");
        return kExitFailure;
    }
    const std::string savedName = "saved_subject_f1.4_3840x2880.jpg";
    if (!writePicture(out(savedName), saved)) return kExitFailure;
    written.push_back(out(savedName) + "  saveRefocus from the 3840 x 2880 photograph, f/1.4");

    std::printf("wrote:\n");
    for (const std::string& w : written) std::printf("  %s\n", w.c_str());
    return kExitOk;
}

// ---- Renders from files --------------------------------------------------------------------

// Time spent per stage of a run from files, printed as one summary at the end.
struct Timings {
    double read = 0;
    double stereo = 0;
    double depth = 0;
    double init = 0;
    double prepare = 0;
    double render = 0;
    double write = 0;
    int renders = 0;

    void print(double total) const {
        std::string line = "time: read " + ms(read);
        if (stereo > 0) line += ", stereo matching " + ms(stereo);
        line += ", depth map " + ms(depth) + ", init " + ms(init) + ", setRefocusImage " +
                ms(prepare) + ", ";
        line += renders == 1 ? "render " + ms(render)
                             : std::to_string(renders) + " renders " + ms(render) + " (" +
                                   ms(render / renders) + " each)";
        line += ", write " + ms(write) + "; total " + ms(total);
        std::printf("%s\n", line.c_str());
    }

    static std::string ms(double v) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.1f ms", v);
        return text;
    }
};

// Checks every file the run will write before any work is done: exit 2 for an extension without
// an encoder, 1 for a folder that does not exist, 0 when all can be written.
int checkOutputs(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (!zeb::tools::knownImageWriter(path)) {
            fail("no image writer for '" + path +
                 "': use an extension such as .jpg, .png, .webp, .tif, .bmp or .ppm");
            return kExitUsage;
        }
        const std::string problem = zeb::tools::outputProblem(path);
        if (!problem.empty()) {
            fail(problem);
            return kExitFailure;
        }
    }
    return kExitOk;
}

// The photograph and its depth map as given, or the left image and the disparity of the pair.
int readInputs(const zeb::tools::ToolOptions& options, Picture& photo, Picture& depth,
               Timings& timings) {
    auto start = std::chrono::steady_clock::now();
    if (!options.stereo()) {
        if (!readPicture(options.image, ZEB_FORMAT_BGRA, "photograph", photo) ||
            !readPicture(options.depth, ZEB_FORMAT_GRAY, "depth map", depth)) {
            return kExitFailure;
        }
        timings.read = msSince(start);
        std::printf("photograph  %s  %s\n", options.image.c_str(), sizeText(photo.size()).c_str());
        return kExitOk;
    }

    Picture left;
    Picture right;
    if (!readPicture(options.stereoLeft, ZEB_FORMAT_BGR, "left image", left) ||
        !readPicture(options.stereoRight, ZEB_FORMAT_BGR, "right image", right)) {
        return kExitFailure;
    }
    photo = fromBgr(left.mat());
    timings.read = msSince(start);
    std::printf("photograph  %s  %s (left of the stereo pair)\n", options.stereoLeft.c_str(),
                sizeText(photo.size()).c_str());

    start = std::chrono::steady_clock::now();
    zeb::tools::StereoDepth stereo;
    std::string error;
    if (!zeb::tools::computeStereoDepth(left.mat(), right.mat(), stereo, error)) {
        fail(error);
        return kExitFailure;
    }
    timings.stereo = msSince(start);
    std::printf("stereo      %s  matched at %s, disparities 0 to %d, %.0f%% found, holes filled\n",
                options.stereoRight.c_str(), sizeText(stereo.matched).c_str(),
                stereo.disparities - 1, 100.0 * stereo.validShare);
    depth = fromGray(stereo.disparity);
    if (!options.saveDepth.empty()) {
        start = std::chrono::steady_clock::now();
        if (!writePicture(options.saveDepth, depth)) return kExitFailure;
        timings.write += msSince(start);
        std::printf("wrote %s  the disparity, %s\n", options.saveDepth.c_str(),
                    sizeText(depth.size()).c_str());
    }
    return kExitOk;
}

int runSingle(const zeb::tools::ToolOptions& options) {
    const auto runStart = std::chrono::steady_clock::now();
    Timings timings;
    const std::vector<float>& fNumbers = options.fNumbers;
    const bool several = fNumbers.size() > 1;
    std::vector<std::string> outputs;
    for (float f : fNumbers) outputs.push_back(zeb::tools::pictureName(options.output, f, several));
    std::vector<std::string> written = outputs;
    if (!options.saveDepth.empty()) written.push_back(options.saveDepth);
    if (const int rc = checkOutputs(written); rc != kExitOk) return rc;

    Picture photo;
    Picture depth;
    if (const int rc = readInputs(options, photo, depth, timings); rc != kExitOk) return rc;
    const auto [fx, fy] = options.focus->pixel(photo.size().width, photo.size().height);
    if (fx < 0 || fy < 0 || fx >= photo.size().width || fy >= photo.size().height) {
        fail("focus point (" + std::to_string(fx) + ", " + std::to_string(fy) +
             ") is outside the " + sizeText(photo.size()) + " photograph");
        return kExitUsage;
    }

    const auto depthStart = std::chrono::steady_clock::now();
    const double workScale = options.workScale.value_or(zeb::tools::kDefaultWorkScale);
    const zeb::tools::DepthPlan plan = zeb::tools::planDepth(photo.size(), depth.size(), workScale);
    std::printf("depth map   %s  %s, %s\n",
                options.stereo() ? "(from the stereo pair)" : options.depth.c_str(),
                sizeText(depth.size()).c_str(), plan.note.c_str());
    if (plan.size != depth.size()) depth = fromGray(zeb::tools::applyDepthPlan(depth.mat(), plan));
    timings.depth = msSince(depthStart);

    Picture save;
    int x = fx;
    int y = fy;
    if (!options.saveImage.empty()) {
        const auto start = std::chrono::steady_clock::now();
        if (!readPicture(options.saveImage, ZEB_FORMAT_BGRA, "save photograph", save)) {
            return kExitFailure;
        }
        timings.read += msSince(start);
        x = static_cast<int>(static_cast<int64_t>(fx) * save.size().width / photo.size().width);
        y = static_cast<int>(static_cast<int64_t>(fy) * save.size().height / photo.size().height);
        std::printf("save photo  %s  %s, focus (%d, %d) there\n", options.saveImage.c_str(),
                    sizeText(save.size()).c_str(), x, y);
    }
    std::printf("focus       (%d, %d)\n", x, y);
    const cv::Size outSize = options.saveImage.empty() ? photo.size() : save.size();
    Picture result;
    if (!result.allocate(options.format, outSize.width, outSize.height)) {
        fail(std::string("--format ") + zeb::tools::formatName(options.format) +
             " needs an even width and height, the picture is " + sizeText(outSize));
        return kExitUsage;
    }

    ScopedEngine engine;
    auto start = std::chrono::steady_clock::now();
    zeb::tools::beginLibraryCall();
    if (zeb_refocus_init() != 0) {
        zeb::tools::reportLibraryFailure(kInitFailed);
        return kExitFailure;
    }
    timings.init = msSince(start);
    std::printf("engine      %s\n", zeb_refocus_getEngineName());
    if (!applyLens(options.lens, "lens        ")) return kExitFailure;
    start = std::chrono::steady_clock::now();
    zeb::tools::beginLibraryCall();
    if (zeb_refocus_setRefocusImage(photo.record(), depth.record()) != 0) {
        zeb::tools::reportLibraryFailure("zeb_refocus_setRefocusImage failed");
        return kExitFailure;
    }
    timings.prepare = msSince(start);

    for (size_t i = 0; i < fNumbers.size(); ++i) {
        const float f = fNumbers[i];
        start = std::chrono::steady_clock::now();
        zeb::tools::beginLibraryCall();
        const int rc = options.saveImage.empty()
                           ? zeb_refocus_doRefocus(x, y, f, result.record())
                           : zeb_refocus_saveRefocus(save.record(), x, y, f, result.record());
        if (rc != 0) {
            zeb::tools::reportLibraryFailure(std::string(options.saveImage.empty()
                                                             ? "zeb_refocus_doRefocus"
                                                             : "zeb_refocus_saveRefocus") +
                                             " failed at " + fNumberText(f));
            return kExitFailure;
        }
        const double renderMs = msSince(start);
        timings.render += renderMs;
        ++timings.renders;
        start = std::chrono::steady_clock::now();
        if (!writePicture(outputs[i], result)) return kExitFailure;
        const double writeMs = msSince(start);
        timings.write += writeMs;
        if (several) {
            std::printf("[%zu/%zu] %-6s wrote %s  (render %.1f ms, write %.1f ms)\n", i + 1,
                        fNumbers.size(), fNumberText(f).c_str(), outputs[i].c_str(), renderMs,
                        writeMs);
            std::fflush(stdout);
        }
    }
    if (!several) {
        std::printf("wrote %s  %s %s, %s\n", outputs[0].c_str(), sizeText(result.size()).c_str(),
                    zeb::tools::formatName(options.format), fNumberText(fNumbers[0]).c_str());
    }
    timings.print(msSince(runStart));
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Progress and errors stay in order when both streams go to one file or pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    zeb::tools::ToolOptions options;
    std::string error;
    if (!zeb::tools::parseOptions(argc, argv, options, error)) {
        fail(error);
        std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(zeb::tools::usageText(kProgram).c_str(), stdout);
        return kExitOk;
    }
    zeb::tools::installLibraryLog(options.verbose);
    if (!setProperties(options)) return kExitUsage;
    try {
        return options.singleRender() ? runSingle(options) : runDemo(options);
    } catch (const std::exception& e) {
        fail(std::string("unexpected error: ") + e.what());
        return kExitFailure;
    }
}
