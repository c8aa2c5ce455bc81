// The exported interface on each point-blur engine. A child process that can find no OpenCL
// library renders with "cpu" the pictures the OpenCL engine renders here; in that process "gpu"
// fails init cleanly and "auto" falls back to the CPU engine.
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "refocus_fixture.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "zeb/refocus.h"

namespace zeb::test {
namespace {

constexpr char kMissingLoader[] = "/nonexistent/libOpenCL.so.1";
constexpr char kOutDirVariable[] = "ZEB_TEST_ENGINE_OUT";

// Lens settings of a render (zeb_engine_set_aperture, _set_highlights, _set_focus_range).
struct Lens {
    int blades;
    float rotation, roundness, highlights, focusDepth, front, behind;
};
constexpr Lens kDefaultLens = {ZEB_APERTURE_DEFAULT_BLADES, 0, 0, ZEB_HIGHLIGHTS_DEFAULT, 0, 1, 1};

// The pictures compared: previews into NV21 and BGRA, some with every lens setting away from its
// default (highlights at both ends of their range too), and a save from a photograph twice as
// large, in this order.
struct Render {
    const char* name;
    float fNumber;
    int format;
    bool save;
    Lens lens;
};
const Render kRenders[] = {
    {"preview_f1_nv21", 1.0f, ZEB_FORMAT_NV21, false, kDefaultLens},
    {"preview_f2.8_bgra", 2.8f, ZEB_FORMAT_BGRA, false, kDefaultLens},
    {"preview_lens_f1.4_bgra", 1.4f, ZEB_FORMAT_BGRA, false, {5, 18, 0.3f, 9, 30, 0.5f, 1.5f}},
    {"preview_linear_f1_bgra", 1.0f, ZEB_FORMAT_BGRA, false, {5, 18, 0.5f, 0, 20, 0.5f, 2}},
    {"preview_strongest_f1_bgra", 1.0f, ZEB_FORMAT_BGRA, false, {5, 18, 0.5f, 12, 20, 0.5f, 2}},
    {"save_f2_nv21", 2.0f, ZEB_FORMAT_NV21, true, kDefaultLens}};

void setLens(const Lens& lens) {
    zeb_engine* engine = zeb_refocus_getEngine();
    EXPECT_EQ(zeb_engine_set_aperture(engine, lens.blades, lens.rotation, lens.roundness), ZEB_OK);
    EXPECT_EQ(zeb_engine_set_highlights(engine, lens.highlights), ZEB_OK);
    EXPECT_EQ(zeb_engine_set_focus_range(engine, lens.focusDepth, lens.front, lens.behind), ZEB_OK);
}

// Initialises with the device chosen by the properties, sets the photograph and renders
// kRenders; the BGR pictures by name, none when a call fails.
std::map<std::string, cv::Mat> renderAll() {
    std::map<std::string, cv::Mat> pictures;
    const Photo& photo = aloe();
    std::vector<uint8_t> src = encode(photo.bgr, ZEB_FORMAT_BGRA);
    std::vector<uint8_t> depth(photo.depth.datastart, photo.depth.dataend);
    zeb_img_buf srcRec = record(src, photo.bgr.cols, photo.bgr.rows, ZEB_FORMAT_BGRA);
    zeb_img_buf depthRec = record(depth, photo.depth.cols, photo.depth.rows, ZEB_FORMAT_GRAY);
    cv::Mat large;
    cv::resize(photo.bgr, large, photo.bgr.size() * 2, 0, 0, cv::INTER_LINEAR);
    std::vector<uint8_t> largeBytes = encode(large, ZEB_FORMAT_BGRA);
    zeb_img_buf largeRec = record(largeBytes, large.cols, large.rows, ZEB_FORMAT_BGRA);
    EXPECT_EQ(zeb_refocus_init(), 0);
    EXPECT_EQ(zeb_refocus_setRefocusImage(&srcRec, &depthRec), 0);
    const cv::Point focus(640, 500);
    for (const Render& render : kRenders) {
        const cv::Size size = render.save ? large.size() : photo.bgr.size();
        OutputBuffer out(zeb_buffer_bytes(render.format, size.width, size.height), render.format);
        setLens(render.lens);
        const int rc = render.save
                           ? zeb_refocus_saveRefocus(&largeRec, 2 * focus.x, 2 * focus.y,
                                                     render.fNumber, out.record())
                           : zeb_refocus_doRefocus(focus.x, focus.y, render.fNumber, out.record());
        EXPECT_EQ(rc, 0) << render.name;
        EXPECT_TRUE(out.guardsIntact()) << render.name;
        if (rc == 0) pictures[render.name] = out.toBgr();
    }
    return pictures;
}

// True when this process has mapped a file whose name contains "libOpenCL".
bool openClMapped() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("libOpenCL") != std::string::npos;
}

// The child: run by NoLoaderProcess with no OpenCL library to be found.
TEST(RefocusWithoutOpenCl, DISABLED_Child) {
    const char* outDir = std::getenv(kOutDirVariable);
    ASSERT_NE(outDir, nullptr);
    {
        ScopedProperty device("sys.zeb.refocus.device", "cpu");
        LogCapture log;
        const std::map<std::string, cv::Mat> pictures = renderAll();
        EXPECT_STREQ(zeb_refocus_getEngineName(), "cpu");
        EXPECT_EQ(log.count("Can not load OpenCL library " + std::string(kMissingLoader)), 0);
        for (const auto& [name, picture] : pictures) {
            ASSERT_TRUE(cv::imwrite(std::string(outDir) + "/" + name + ".png", picture));
        }
        EXPECT_EQ(zeb_refocus_uninit(), 0);
        EXPECT_STREQ(zeb_refocus_getEngineName(), "");
        // The CPU engine never looks for OpenCL.
        EXPECT_FALSE(openClMapped());
    }
    {
        ScopedProperty device("sys.zeb.refocus.device", "gpu");
        LogCapture log;
        EXPECT_EQ(zeb_refocus_init(), -1);
        EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs",
                            "Can not load OpenCL library " + std::string(kMissingLoader)))
            << log.dump();
        EXPECT_TRUE(
            log.has(ANDROID_LOG_ERROR, "zeb_refocus", "failed to init refocus environment!"));
        EXPECT_STREQ(zeb_refocus_getEngineName(), "");
        const Photo& photo = aloe();
        std::vector<uint8_t> src = encode(photo.bgr, ZEB_FORMAT_BGRA);
        std::vector<uint8_t> depth(photo.depth.datastart, photo.depth.dataend);
        zeb_img_buf srcRec = record(src, photo.bgr.cols, photo.bgr.rows, ZEB_FORMAT_BGRA);
        zeb_img_buf depthRec = record(depth, photo.depth.cols, photo.depth.rows, ZEB_FORMAT_GRAY);
        EXPECT_EQ(zeb_refocus_setRefocusImage(&srcRec, &depthRec), -1);
        EXPECT_EQ(zeb_refocus_uninit(), 0);
    }
    {
        ScopedProperty device("sys.zeb.refocus.device", "auto");
        LogCapture log;
        EXPECT_EQ(zeb_refocus_init(), 0);
        // Whatever this machine says of Vulkan in between (its lavapipe is no GPU).
        const std::string head = "OpenCL is unavailable (Can not load OpenCL library " +
                                 std::string(kMissingLoader) + "), ";
        const std::string tail = ", using the CPU point blur";
        int found = 0;
        for (const test::LogLine& line : log.lines()) {
            const std::string& text = line.text;
            found += line.tag == "zeb_libs" && text.rfind(head, 0) == 0 &&
                     text.size() >= head.size() + tail.size() &&
                     text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
        }
        EXPECT_EQ(found, 1) << log.dump();
        EXPECT_STREQ(zeb_refocus_getEngineName(), "cpu");
        EXPECT_EQ(zeb_refocus_uninit(), 0);
    }
    EXPECT_FALSE(openClMapped());
}

// The blur's float differences between the engines (fused or not, relaxed or not) may move an
// 8-bit value by one here and there; on this machine the pictures are identical.
void expectSamePicture(const cv::Mat& actual, const cv::Mat& expected, const std::string& name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    ASSERT_EQ(actual.type(), expected.type()) << name;
    cv::Mat difference;
    cv::absdiff(actual, expected, difference);
    double largest = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    EXPECT_LE(largest, 1.0) << name;
    const size_t values = difference.total() * difference.channels();
    EXPECT_LT(size_t(cv::countNonZero(difference.reshape(1))), values / 1000) << name;
}

TEST(RefocusWithoutOpenCl, CpuEngineRendersTheOpenClPictures) {
    TempDir dir;
    ASSERT_EQ(runThisTest("RefocusWithoutOpenCl.DISABLED_Child",
                          {std::string(kOutDirVariable) + "=" + dir.path(),
                           "ZEB_PROPERTIES=sys.zeb.refocus.opencl=" + std::string(kMissingLoader),
                           "LD_LIBRARY_PATH="}),
              0);

    ScopedProperty device("sys.zeb.refocus.device", "any");
    const std::map<std::string, cv::Mat> onOpenCl = renderAll();
    EXPECT_EQ(std::string(zeb_refocus_getEngineName()).rfind("opencl:", 0), 0u)
        << zeb_refocus_getEngineName();
    zeb_refocus_uninit();
    ASSERT_EQ(onOpenCl.size(), std::size(kRenders));
    for (const auto& [name, picture] : onOpenCl) {
        const cv::Mat onCpu = cv::imread(dir.file(name + ".png"), cv::IMREAD_COLOR);
        ASSERT_FALSE(onCpu.empty()) << name;
        expectSamePicture(onCpu, picture, name);
    }
}

// The Vulkan engine (lavapipe here) renders the OpenCL engine's pictures, under the validation
// layer, which must have nothing to say.
TEST(RefocusOnVulkan, RendersTheOpenClPictures) {
    if (!ZEB_TEST_VULKAN) GTEST_SKIP() << "the build has no Vulkan engine";
    std::map<std::string, cv::Mat> onVulkan;
    {
        ScopedProperty device("sys.zeb.refocus.device", "vulkan");
        ScopedProperty validation("sys.zeb.refocus.vulkan.validation", "1");
        LogCapture log;
        onVulkan = renderAll();
        EXPECT_EQ(std::string(zeb_refocus_getEngineName()).rfind("vulkan:", 0), 0u)
            << zeb_refocus_getEngineName();
        zeb_refocus_uninit();
        EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs",
                            "Vulkan: validation layer VK_LAYER_KHRONOS_validation enabled"))
            << log.dump();
        for (const LogLine& line : log.lines()) {
            EXPECT_NE(line.text.rfind("Vulkan validation:", 0), 0u) << line.text;
        }
    }
    ScopedProperty device("sys.zeb.refocus.device", "any");
    const std::map<std::string, cv::Mat> onOpenCl = renderAll();
    zeb_refocus_uninit();
    ASSERT_EQ(onVulkan.size(), std::size(kRenders));
    ASSERT_EQ(onOpenCl.size(), std::size(kRenders));
    for (const auto& [name, picture] : onOpenCl) expectSamePicture(onVulkan.at(name), picture, name);
}

}  // namespace
}  // namespace zeb::test
