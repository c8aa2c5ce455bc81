// zeb-refocus: renders refocused pictures through the library's exported interface, from the
// built-in scene or from a photograph and its depth map.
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
#include "tool_options.h"
#include "zeb/image_buf.h"
#include "zeb/image_file.h"
#include "zeb/limits.h"
#include "zeb/properties.h"
#include "zeb/refocus.h"

namespace fs = std::filesystem;
using zeb::tools::kExitFailure;
using zeb::tools::kExitOk;
using zeb::tools::kExitUsage;

namespace {

constexpr char kProgram[] = "zeb-refocus";

// The program's engine comes from the default init.
bool fitsEngine(cv::Size depth) {
    return zeb::depthFitsBuffers(depth.width, depth.height, zeb::kDefaultInitWidth,
                                 zeb::kDefaultInitHeight);
}

void fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

std::string sizeText(cv::Size s) {
    return std::to_string(s.width) + " x " + std::to_string(s.height);
}

std::string fText(float f) {
    char text[32];
    std::snprintf(text, sizeof(text), "f/%.1f", static_cast<double>(f));
    return text;
}

// Runs one library call and prints how long it took.
template <class Call>
int timed(const std::string& stage, Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = call();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("  %-46s %9.1f ms%s\n", stage.c_str(), took.count(), rc == 0 ? "" : "  FAILED");
    std::fflush(stdout);
    return rc;
}

// A packed image owned by the program, with the record that describes it to the library.
class Picture {
  public:
    bool allocate(int format, int width, int height) {
        const size_t bytes = zeb_buffer_bytes(format, width, height);
        if (bytes == 0) return false;
        m_bytes.assign(bytes, 0);
        m_record = zeb_img_buf{m_bytes.data(), width, height, format};
        return true;
    }

    // A header over a BGRA or GRAY picture's pixels.
    cv::Mat mat() {
        const int type = m_record.format == ZEB_FORMAT_GRAY ? CV_8UC1 : CV_8UC4;
        return cv::Mat(m_record.height, m_record.width, type, m_bytes.data());
    }

    zeb_img_buf* record() { return &m_record; }
    cv::Size size() const { return cv::Size(m_record.width, m_record.height); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

  private:
    std::vector<uint8_t> m_bytes;
    zeb_img_buf m_record{};
};

Picture fromBgr(const cv::Mat& bgr) {
    Picture p;
    p.allocate(ZEB_FORMAT_BGRA, bgr.cols, bgr.rows);
    cv::Mat dst = p.mat();
    cv::cvtColor(bgr, dst, cv::COLOR_BGR2BGRA);
    return p;
}

Picture fromGray(const cv::Mat& gray) {
    Picture p;
    p.allocate(ZEB_FORMAT_GRAY, gray.cols, gray.rows);
    gray.copyTo(p.mat());
    return p;
}

bool readPicture(const std::string& path, int format, const char* what, Picture& picture) {
    int width = 0;
    int height = 0;
    if (zeb_read_info(path.c_str(), &width, &height) != 0 ||
        !picture.allocate(format, width, height) || zeb_read(path.c_str(), picture.record()) != 0) {
        fail(std::string("cannot read the ") + what + " '" + path + "'");
        return false;
    }
    return true;
}

// zeb_write reports no failed encode, so the file is checked afterwards.
bool writePicture(const std::string& path, Picture& picture) {
    std::error_code ec;
    fs::remove(path, ec);
    if (zeb_write(path.c_str(), picture.record()) != 0 || !fs::exists(path, ec) ||
        fs::file_size(path, ec) == 0) {
        fail("cannot write '" + path + "' (missing folder, or an extension without an encoder?)");
        return false;
    }
    return true;
}

// The library's engine for the life of a scope: uninitialised on every way out.
struct ScopedEngine {
    ScopedEngine() = default;
    ScopedEngine(const ScopedEngine&) = delete;
    ScopedEngine& operator=(const ScopedEngine&) = delete;
    ~ScopedEngine() { zeb_refocus_uninit(); }
};

// Creates the engine and hands it the photograph and its depth map.
bool startEngine(Picture& photo, Picture& depth) {
    if (timed("init", [] { return zeb_refocus_init(); }) != 0) {
        fail("zeb_refocus_init failed (no OpenCL device?)");
        return false;
    }
    if (timed("setRefocusImage",
              [&] { return zeb_refocus_setRefocusImage(photo.record(), depth.record()); }) != 0) {
        fail("zeb_refocus_setRefocusImage failed");
        return false;
    }
    return true;
}

bool setProperties(const zeb::tools::ToolOptions& options) {
    for (const auto& [key, value] : options.properties) {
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
    if (!startEngine(photo, depth)) return kExitFailure;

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
                                  ") " + fText(r.fNumber);
        if (timed(stage, [&] {
                return zeb_refocus_doRefocus(p.x, p.y, r.fNumber, result.record());
            }) != 0) {
            fail("zeb_refocus_doRefocus failed");
            return kExitFailure;
        }
        if (r.fNumber == 16.0f && result.bytes() != photo.bytes()) {
            fail("the f/16 render differs from the photograph");
            return kExitFailure;
        }
        if (!writePicture(out(r.name), result)) return kExitFailure;
        written.push_back(out(r.name) + "  " + r.what);
    }

    // The picture to save, rendered from the full-resolution photograph with the focus point in
    // its pixels.
    const float saveF = 1.4f;
    const cv::Point sp = zeb::tools::kFocusSubject.at(saveSize);
    Picture saved;
    saved.allocate(ZEB_FORMAT_BGRA, saveSize.width, saveSize.height);
    const std::string stage = "saveRefocus " + sizeText(saveSize) + " (" + std::to_string(sp.x) +
                              ", " + std::to_string(sp.y) + ") " + fText(saveF);
    if (timed(stage, [&] {
            return zeb_refocus_saveRefocus(save.record(), sp.x, sp.y, saveF, saved.record());
        }) != 0) {
        fail("zeb_refocus_saveRefocus failed");
        return kExitFailure;
    }
    const std::string savedName = "saved_subject_f1.4_3840x2880.jpg";
    if (!writePicture(out(savedName), saved)) return kExitFailure;
    written.push_back(out(savedName) + "  saveRefocus from the 3840 x 2880 photograph, f/1.4");

    std::printf("wrote:\n");
    for (const std::string& w : written) std::printf("  %s\n", w.c_str());
    return kExitOk;
}

// ---- One render from files ----------------------------------------------------------------

// The engine renders at the depth map's size and maps the focus point with the ratio of the
// heights, so the map must have the photograph's aspect ratio (to within one column) and fit
// the GPU buffers. Returns the size to hand over and says what was decided.
cv::Size planDepthSize(cv::Size photo, cv::Size depth, std::string& note) {
    const int64_t mismatch = static_cast<int64_t>(photo.width) * depth.height -
                             static_cast<int64_t>(depth.width) * photo.height;
    const bool aspectOk = (mismatch < 0 ? -mismatch : mismatch) < photo.height;
    if (aspectOk && fitsEngine(depth)) {
        note = "used as it is";
        return depth;
    }
    const auto withAspect = [&](int height) {
        const int width =
            static_cast<int>(std::lround(static_cast<double>(height) * photo.width / photo.height));
        return cv::Size(std::max(4, width), std::max(4, height));
    };
    // Keep the map's own height where it fits, else the usual quarter of the photograph, else
    // whatever fits.
    cv::Size target = withAspect(std::min(depth.height, photo.height));
    if (!fitsEngine(target)) target = withAspect(std::max(4, photo.height / 4));
    while (!fitsEngine(target) && target.height > 4) target = withAspect(target.height * 9 / 10);
    note = "resized to " + sizeText(target) + " (nearest neighbour, codes kept): ";
    note += aspectOk ? "too large for the engine's GPU buffers"
                     : "its aspect ratio differs from the photograph's";
    return target;
}

int runSingle(const zeb::tools::ToolOptions& options) {
    Picture photo;
    Picture depth;
    if (!readPicture(options.image, ZEB_FORMAT_BGRA, "photograph", photo) ||
        !readPicture(options.depth, ZEB_FORMAT_GRAY, "depth map", depth)) {
        return kExitFailure;
    }
    const auto [fx, fy] = *options.focus;
    if (fx < 0 || fy < 0 || fx >= photo.size().width || fy >= photo.size().height) {
        fail("focus point (" + std::to_string(fx) + ", " + std::to_string(fy) +
             ") is outside the " + sizeText(photo.size()) + " photograph");
        return kExitUsage;
    }
    std::printf("photograph  %s  %s\n", options.image.c_str(), sizeText(photo.size()).c_str());

    std::string note;
    const cv::Size depthSize = planDepthSize(photo.size(), depth.size(), note);
    std::printf("depth map   %s  %s, %s\n", options.depth.c_str(), sizeText(depth.size()).c_str(),
                note.c_str());
    if (depthSize != depth.size()) {
        cv::Mat resized;
        cv::resize(depth.mat(), resized, depthSize, 0, 0, cv::INTER_NEAREST);
        depth = fromGray(resized);
    }

    Picture save;
    int x = fx;
    int y = fy;
    if (!options.saveImage.empty()) {
        if (!readPicture(options.saveImage, ZEB_FORMAT_BGRA, "save photograph", save)) {
            return kExitFailure;
        }
        x = static_cast<int>(static_cast<int64_t>(fx) * save.size().width / photo.size().width);
        y = static_cast<int>(static_cast<int64_t>(fy) * save.size().height / photo.size().height);
        std::printf("save photo  %s  %s, focus (%d, %d) there\n", options.saveImage.c_str(),
                    sizeText(save.size()).c_str(), x, y);
    }
    const cv::Size outSize = options.saveImage.empty() ? photo.size() : save.size();
    Picture result;
    if (!result.allocate(options.format, outSize.width, outSize.height)) {
        fail(std::string("--format ") + zeb::tools::formatName(options.format) +
             " needs an even width and height, the picture is " + sizeText(outSize));
        return kExitUsage;
    }

    ScopedEngine engine;
    if (!startEngine(photo, depth)) return kExitFailure;
    const std::string at =
        "(" + std::to_string(x) + ", " + std::to_string(y) + ") " + fText(*options.fNumber);
    if (options.saveImage.empty()) {
        if (timed("doRefocus " + at, [&] {
                return zeb_refocus_doRefocus(x, y, *options.fNumber, result.record());
            }) != 0) {
            fail("zeb_refocus_doRefocus failed");
            return kExitFailure;
        }
    } else if (timed("saveRefocus " + at, [&] {
                   return zeb_refocus_saveRefocus(save.record(), x, y, *options.fNumber,
                                                  result.record());
               }) != 0) {
        fail("zeb_refocus_saveRefocus failed");
        return kExitFailure;
    }
    if (!writePicture(options.output, result)) return kExitFailure;
    std::printf("wrote %s  %s %s\n", options.output.c_str(), sizeText(result.size()).c_str(),
                zeb::tools::formatName(options.format));
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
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
    if (!setProperties(options)) return kExitUsage;
    try {
        return options.singleRender() ? runSingle(options) : runDemo(options);
    } catch (const std::exception& e) {
        fail(std::string("unexpected error: ") + e.what());
        return kExitFailure;
    }
}
