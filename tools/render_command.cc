// zeb-refocus's renders from files: a photograph with its depth map, or a stereo pair.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "depth_map.h"
#include "engine_session.h"
#include "metadata.h"
#include "output_paths.h"
#include "picture.h"
#include "stereo_depth.h"
#include "tool_options.h"
#include "zeb/engine.h"
#include "zeb/image_buf.h"
#include "zeb/refocus.h"

namespace zeb::tools {

namespace {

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
        progress("%s\n", line.c_str());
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
        if (!knownImageWriter(path)) {
            fail("no image writer for '" + path +
                 "': use an extension such as .jpg, .png, .webp, .tif, .bmp or .ppm");
            return kExitUsage;
        }
        const std::string problem = outputProblem(path);
        if (!problem.empty()) {
            fail(problem);
            return kExitFailure;
        }
    }
    return kExitOk;
}

// The photograph and its depth map as given, or the left image and the disparity of the pair.
int readInputs(const ToolOptions& options, Picture& photo, Picture& depth,
               Timings& timings) {
    auto start = std::chrono::steady_clock::now();
    if (!options.stereo()) {
        if (!readPicture(options.image, ZEB_FORMAT_BGRA, "photograph", photo) ||
            !readPicture(options.depth, ZEB_FORMAT_GRAY, "depth map", depth)) {
            return kExitFailure;
        }
        timings.read = msSince(start);
        progress("photograph  %s  %s\n", options.image.c_str(), sizeText(photo.size()).c_str());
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
    progress("photograph  %s  %s (left of the stereo pair)\n", options.stereoLeft.c_str(),
                sizeText(photo.size()).c_str());

    start = std::chrono::steady_clock::now();
    StereoDepth stereo;
    std::string error;
    if (!computeStereoDepth(left.mat(), right.mat(), stereo, error)) {
        fail(error);
        return kExitFailure;
    }
    timings.stereo = msSince(start);
    progress("stereo      %s  matched at %s, disparities 0 to %d, %.0f%% found, holes filled\n",
                options.stereoRight.c_str(), sizeText(stereo.matched).c_str(),
                stereo.disparities - 1, 100.0 * stereo.validShare);
    depth = fromGray(stereo.disparity);
    if (!options.saveDepth.empty()) {
        start = std::chrono::steady_clock::now();
        if (!writePicture(options.saveDepth, depth)) return kExitFailure;
        timings.write += msSince(start);
        progress("wrote %s  the disparity, %s\n", options.saveDepth.c_str(),
                    sizeText(depth.size()).c_str());
    }
    return kExitOk;
}

std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The encoder settings of the pictures, with a warning for each option their format ignores.
WriteSettings writeSettings(const ToolOptions& options, const std::string& output,
                            const PhotoMetadata& metadata) {
    const std::string ext = extensionOf(output);
    const bool jpeg = ext == ".jpg" || ext == ".jpeg" || ext == ".jpe";
    if (options.quality && !jpeg && ext != ".webp") {
        warn("--quality applies to JPEG and WebP pictures; '" + ext + "' ignores it");
    }
    if (options.lossless && ext != ".webp") {
        warn("--lossless applies to WebP pictures; '" + ext + "' ignores it");
    } else if (options.lossless && options.quality) {
        warn("--lossless WebP has no quality; --quality is ignored");
    }
    WriteSettings settings;
    settings.quality = options.quality.value_or(WriteSettings::kDefaultQuality);
    settings.lossless = options.lossless;
    if (!options.strip && !metadata.empty()) {
        if (holdsMetadata(output)) {
            settings.metadata = &metadata;
        } else {
            warn("'" + ext + "' pictures hold no metadata: the photograph's " +
                 metadata.summary() + " are not carried over");
        }
    }
    return settings;
}

}  // namespace

int runRender(const ToolOptions& options) {
    const auto runStart = std::chrono::steady_clock::now();
    Timings timings;
    const std::vector<float>& fNumbers = options.fNumbers;
    const bool several = fNumbers.size() > 1;
    std::vector<std::string> outputs;
    for (float f : fNumbers) outputs.push_back(pictureName(options.output, f, several));
    std::vector<std::string> written = outputs;
    if (!options.saveDepth.empty()) written.push_back(options.saveDepth);
    if (const int rc = checkOutputs(written); rc != kExitOk) return rc;
    std::vector<InputFile> inputs;
    if (!options.stereo()) {
        inputs = {{options.image, "photograph"}, {options.depth, "depth map"}};
    } else {
        inputs = {{options.stereoLeft, "left image"}, {options.stereoRight, "right image"}};
    }
    if (!options.saveImage.empty()) inputs.push_back({options.saveImage, "save photograph"});
    if (const std::string clash = outputClash(written, inputs); !clash.empty()) {
        fail(clash);
        return kExitUsage;
    }

    // The metadata of the photograph the pictures are rendered from.
    const std::string& source = options.saveImage.empty() ? options.photograph() : options.saveImage;
    PhotoMetadata metadata;
    if (!options.strip) {
        std::string problem;
        metadata = PhotoMetadata::read(source, problem);
        if (!problem.empty()) {
            warn("cannot read the metadata of '" + source + "' (" + problem +
                 "): the pictures carry none");
        }
    }
    const WriteSettings settings = writeSettings(options, options.output, metadata);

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
    const double workScale = options.workScale.value_or(kDefaultWorkScale);
    const DepthPlan plan = planDepth(photo.size(), depth.size(), workScale);
    if (!plan.usable) {
        fail("cannot use the depth map: " + plan.note);
        return kExitFailure;
    }
    progress("depth map   %s  %s, %s\n",
                options.stereo() ? "(from the stereo pair)" : options.depth.c_str(),
                sizeText(depth.size()).c_str(), plan.note.c_str());
    if (plan.size != depth.size()) depth = fromGray(applyDepthPlan(depth.mat(), plan));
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
        progress("save photo  %s  %s, focus (%d, %d) there\n", options.saveImage.c_str(),
                    sizeText(save.size()).c_str(), x, y);
    }
    progress("focus       (%d, %d)\n", x, y);
    progress("metadata    %s\n", options.strip ? "none (--strip)"
                                : settings.metadata != nullptr
                                    ? (metadata.summary() + ", kept in the pictures").c_str()
                                    : metadata.empty() ? "none in the photograph" : "not kept");
    const cv::Size outSize = options.saveImage.empty() ? photo.size() : save.size();
    Picture result;
    if (!result.allocate(options.format, outSize.width, outSize.height)) {
        fail(std::string("--format ") + formatName(options.format) +
             " needs an even width and height, the picture is " + sizeText(outSize));
        return kExitUsage;
    }

    ScopedEngine engine;
    auto start = std::chrono::steady_clock::now();
    beginLibraryCall();
    if (zeb_refocus_init() != 0) {
        reportLibraryFailure(kInitFailed);
        return kExitFailure;
    }
    timings.init = msSince(start);
    progress("engine      %s\n", zeb_refocus_getEngineName());
    if (!applyLens(options.lens, "lens        ")) return kExitFailure;
    start = std::chrono::steady_clock::now();
    beginLibraryCall();
    if (zeb_refocus_setRefocusImage(photo.record(), depth.record()) != 0) {
        reportLibraryFailure("zeb_refocus_setRefocusImage failed");
        return kExitFailure;
    }
    timings.prepare = msSince(start);

    for (size_t i = 0; i < fNumbers.size(); ++i) {
        const float f = fNumbers[i];
        start = std::chrono::steady_clock::now();
        beginLibraryCall();
        const int rc = options.saveImage.empty()
                           ? zeb_refocus_doRefocus(x, y, f, result.record())
                           : zeb_refocus_saveRefocus(save.record(), x, y, f, result.record());
        if (rc != 0) {
            reportLibraryFailure(std::string(options.saveImage.empty()
                                                             ? "zeb_refocus_doRefocus"
                                                             : "zeb_refocus_saveRefocus") +
                                             " failed at " + fNumberText(f));
            return kExitFailure;
        }
        const double renderMs = msSince(start);
        timings.render += renderMs;
        ++timings.renders;
        start = std::chrono::steady_clock::now();
        if (!writePicture(outputs[i], result, settings)) return kExitFailure;
        const double writeMs = msSince(start);
        timings.write += writeMs;
        if (several) {
            progress("[%zu/%zu] %-6s wrote %s  (render %.1f ms, write %.1f ms)\n", i + 1,
                        fNumbers.size(), fNumberText(f).c_str(), outputs[i].c_str(), renderMs,
                        writeMs);
            std::fflush(stdout);
        }
    }
    if (!several) {
        progress("wrote %s  %s %s, %s\n", outputs[0].c_str(), sizeText(result.size()).c_str(),
                    formatName(options.format), fNumberText(fNumbers[0]).c_str());
    }
    timings.print(msSince(runStart));
    return kExitOk;
}


}  // namespace zeb::tools
