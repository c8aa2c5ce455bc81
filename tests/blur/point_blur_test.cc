// The point-blur engines: the contract on every engine of the build (PointBlur on the machine's
// real OpenCL driver, CpuPointBlur), then what is PointBlur's own.
#include "blur/point_blur.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "blur/blur_engines.h"
#include "blur/blur_frame.h"
#include "blur/blur_inputs.h"
#include "blur/cpu_point_blur.h"
#include "blur/layered_fields.h"
#include "blur/mask_table.h"
#include "blur/vulkan_engine.h"
#if ZEB_TEST_VULKAN
#include "blur/vulkan_point_blur.h"
#endif
#include "engine/scene.h"
#include "point_blur_reference.h"
#include "point_blur_test_access.h"
#include "support/log_capture.h"
#include "support/mats.h"
#include "support/test_data.h"
#include "support/test_env.h"

namespace zeb {
namespace {

using test::LogCapture;
using test::maxRelativeError;
using test::ScopedProperty;

constexpr char kTag[] = "zeb_libs";
constexpr char kLibraryProperty[] = "sys.zeb.refocus.opencl";
constexpr bool kAnyDevice = true;
constexpr bool kGpuOnly = false;

std::string firstDeviceName() {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    clGetPlatformIDs(1, &platform, nullptr);
    clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr);
    char name[256] = {0};
    clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
    return name;
}

std::string firstPlatformExtensions() {
    cl_platform_id platform = nullptr;
    clGetPlatformIDs(1, &platform, nullptr);
    char text[4096] = {0};
    clGetPlatformInfo(platform, CL_PLATFORM_EXTENSIONS, sizeof(text) - 1, text, nullptr);
    return text;
}

// Every point-blur engine of the build, each made once for every render test (the program build
// is the slow part), sized for 640 x 480. An engine joins every test of the contract below with
// one line here. The Vulkan engine runs under the Khronos validation layer, and a message of the
// layer fails the test that raised it.
struct Engine {
    const char* label;
    BlurDevice device;
    // "sys.zeb.refocus.opencl.layered" and "sys.zeb.refocus.vulkan.layered" while the engine is
    // made: where its layered passes run.
    const char* layeredPasses = "";
};
const Engine kOpenCl{"OpenCl", BlurDevice::kOpenClAny};
// The GPU engines with their layered passes on the device, whatever the device's own choice.
const Engine kOpenClLayered{"OpenClLayered", BlurDevice::kOpenClAny, "device"};
const Engine kCpu{"Cpu", BlurDevice::kCpu};
#if ZEB_TEST_VULKAN
const Engine kVulkan{"Vulkan", BlurDevice::kVulkan};
const Engine kVulkanLayered{"VulkanLayered", BlurDevice::kVulkan, "device"};
const Engine kLayeredEngines[] = {kOpenClLayered, kVulkanLayered};
const auto kEngines = ::testing::Values(kOpenCl, kCpu, kVulkan);
#else
const auto kEngines = ::testing::Values(kOpenCl, kCpu);
const Engine kLayeredEngines[] = {kOpenClLayered};
#endif

std::string engineLabel(const Engine& engine) { return engine.label; }

class PointBlurRun : public ::testing::Test {
  protected:
    static void TearDownTestSuite() { engines().clear(); }
    void SetUp() override { m_validationMessages = vulkanValidationMessages(); }
    void TearDown() override {
        EXPECT_EQ(vulkanValidationMessages(), m_validationMessages)
            << "the Vulkan validation layer reported (lines \"Vulkan validation: ...\")";
    }

    static BlurEngine& engine(const Engine& which) {
        std::unique_ptr<BlurEngine>& made = engines()[which.label];
        const ScopedProperty validation("sys.zeb.refocus.vulkan.validation", "1");
        const ScopedProperty openClLayered("sys.zeb.refocus.opencl.layered", which.layeredPasses);
        const ScopedProperty vulkanLayered("sys.zeb.refocus.vulkan.layered", which.layeredPasses);
        if (made == nullptr) made = makeBlurEngine({which.device, false}, 640, 480);
        if (made == nullptr) throw std::runtime_error(std::string(which.label) + " is unavailable");
        return *made;
    }
    static zeb_status run(const Engine& which, const cv::Mat& source, const cv::Mat& coc,
                          const std::vector<cv::Mat>& masks, int radius, cv::Mat& result) {
        return engine(which).run(source, coc, masks, radius, result);
    }
    static zeb_status setScene(const Engine& which, const cv::Mat& source,
                               const std::vector<cv::Mat>& masks) {
        return engine(which).setScene(source, masks);
    }
    static zeb_status render(const Engine& which, const cv::Mat& coc, int radius, cv::Mat& result) {
        return engine(which).render(coc, radius, result);
    }
    static bool fits(const Engine& which, int width, int height) {
        return engine(which).fits(width, height);
    }

  private:
    int m_validationMessages = 0;
    static std::map<std::string, std::unique_ptr<BlurEngine>>& engines() {
        static std::map<std::string, std::unique_ptr<BlurEngine>> made;
        return made;
    }
};

class EachEngine : public PointBlurRun, public ::testing::WithParamInterface<Engine> {};

// A working size that is not a multiple of 16 nor of any vector width, bordered or not.
const cv::Size kWorkSize(203, 157);

class PointBlurMatchesReference : public PointBlurRun,
                                  public ::testing::WithParamInterface<std::tuple<Engine, int>> {};

TEST_P(PointBlurMatchesReference, OnPhotographWithSharpAndBlurredRegions) {
    const auto [engine, radius] = GetParam();
    const cv::Mat source = test::exposureImage(kWorkSize);
    const cv::Mat coc = test::cocMap(kWorkSize, cv::Point(120, 80));
    const std::vector<cv::Mat> masks = test::apertureMasks();
    ASSERT_GT(cv::countNonZero(coc < 0.05f), 1000);  // a sharp region
    ASSERT_GT(cv::countNonZero(coc > 0.5f), 1000);   // and a strongly blurred one

    cv::Mat result;
    ASSERT_EQ(run(engine, source, coc, masks, radius, result), ZEB_OK);
    ASSERT_EQ(result.type(), CV_32FC3);
    ASSERT_EQ(result.size(), kWorkSize);
    const cv::Mat expected = test::referencePointBlur(source, coc, masks, radius);
    EXPECT_LT(maxRelativeError(result, expected), 2e-4);
    // The blur really blurs: far from the focus plane the image changes a lot.
    EXPECT_GT(maxRelativeError(result, source), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Radii, PointBlurMatchesReference,
                         ::testing::Combine(kEngines, ::testing::Values(1, 3, 7)),
                         [](const auto& info) {
                             return engineLabel(std::get<0>(info.param)) + "R" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The CPU engine gives the OpenCL engine's picture: the same pixels where nothing is blurred, and
// the blurred ones within the relaxed arithmetic of the kernel. Views into a larger image take
// their frame from that image (cv::copyMakeBorder) on both.
TEST_F(PointBlurRun, CpuEngineMatchesOpenClOnThePhotograph) {
    const cv::Size size(320, 240);
    const cv::Size large(size.width + 40, size.height + 10);
    const cv::Rect view(cv::Point(25, 4), size);
    const cv::Mat largeSource = test::exposureImage(large);
    const cv::Mat largeCoc = test::cocMap(large, cv::Point(185, 124));
    const std::vector<cv::Mat> masks = test::apertureMasks();
    // The CPU engine's result, checked against the OpenCL engine's.
    const auto onCpu = [&](const cv::Mat& source, const cv::Mat& coc, int radius) {
        cv::Mat cpu;
        cv::Mat openCl;
        EXPECT_EQ(run(kCpu, source, coc, masks, radius, cpu), ZEB_OK);
        EXPECT_EQ(run(kOpenCl, source, coc, masks, radius, openCl), ZEB_OK);
        const cv::Mat sharp = coc == 0.0f;
        EXPECT_GT(cv::countNonZero(sharp), 100);
        const cv::Mat channelDiffers = cpu != openCl;
        cv::Mat differs;
        cv::reduce(channelDiffers.reshape(1, size.area()), differs, 1, cv::REDUCE_MAX);
        EXPECT_EQ(cv::countNonZero(differs.reshape(1, size.height) & sharp), 0) << "R " << radius;
        EXPECT_LT(maxRelativeError(cpu, openCl), 2e-4) << "R " << radius;
        return cpu;
    };
    const cv::Mat whole = onCpu(largeSource(view).clone(), largeCoc(view).clone(), 7);
    onCpu(largeSource(view).clone(), largeCoc(view).clone(), 3);
    const cv::Mat ofView = onCpu(largeSource(view), largeCoc(view), 7);
    // The frame of the view is the larger image's, not its own edges replicated.
    EXPECT_GT(maxRelativeError(ofView, whole), 1e-3);
}

// The smallest images: every window reaches far into the frame, and the vectors of a window row
// beyond its end.
TEST_P(EachEngine, TinyImagesMatchTheReference) {
    const std::vector<cv::Mat> masks = test::apertureMasks();
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(4, 4), cv::Size(5, 3)}) {
        const cv::Mat source = test::exposureImage(size);
        cv::Mat coc(size, CV_32FC1);
        cv::randu(coc, 0.0f, 1.0f);
        coc.at<float>(0, 0) = 1.0f;
        cv::Mat result;
        ASSERT_EQ(run(GetParam(), source, coc, masks, 7, result), ZEB_OK) << size;
        EXPECT_LT(maxRelativeError(result, test::referencePointBlur(source, coc, masks, 7)), 2e-4)
            << size;
    }
}

TEST_P(EachEngine, FocusPlaneEverywhereReproducesTheSource) {
    const cv::Mat source = test::exposureImage(kWorkSize);
    cv::Mat result;
    ASSERT_EQ(run(GetParam(), source, cv::Mat::zeros(kWorkSize, CV_32FC1), test::apertureMasks(), 7,
                  result),
              ZEB_OK);
    EXPECT_LT(maxRelativeError(result, source), 1e-6);
}

TEST_P(EachEngine, HalfRadiusBlendsTheTwoMaskAverages) {
    // R = 3 and CoC 0.5: exact radius 1.5, so half the radius-1 and half the radius-2 average.
    const cv::Mat source = test::exposureImage(kWorkSize);
    const std::vector<cv::Mat> masks = test::apertureMasks();
    cv::Mat result;
    ASSERT_EQ(
        run(GetParam(), source, cv::Mat(kWorkSize, CV_32FC1, cv::Scalar(0.5)), masks, 3, result),
        ZEB_OK);
    cv::Mat lowerWeights;
    cv::Mat upperWeights;
    cv::extractChannel(masks[1], lowerWeights, 0);
    cv::extractChannel(masks[2], upperWeights, 0);
    cv::Mat lower;
    cv::Mat upper;
    cv::filter2D(source, lower, CV_32F, lowerWeights, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::filter2D(source, upper, CV_32F, upperWeights, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    EXPECT_LT(maxRelativeError(result, 0.5 * lower + 0.5 * upper), 1e-4);
}

TEST_P(EachEngine, ZeroRadiusCopiesTheSource) {
    const cv::Mat source = test::exposureImage(kWorkSize);
    cv::Mat result;
    ASSERT_EQ(run(GetParam(), source, cv::Mat(), {}, 0, result), ZEB_OK);
    EXPECT_NE(result.data, source.data);
    EXPECT_EQ(cv::norm(result, source, cv::NORM_INF), 0.0);
}

// A bad call, the line it logs, and the proof that it left `result` alone.
struct Refusal {
    const char* name;
    int radius;
    cv::Size size;
    std::function<void(cv::Mat& source, cv::Mat& coc, std::vector<cv::Mat>& masks)> spoil;
    const char* line;
};

class PointBlurRefuses : public PointBlurRun,
                         public ::testing::WithParamInterface<std::tuple<Engine, Refusal>> {};

TEST_P(PointBlurRefuses, BadCallWithErrorAndKeepsResult) {
    const auto& [engine, refusal] = GetParam();
    cv::Mat source = test::exposureImage(refusal.size);
    cv::Mat coc = test::cocMap(refusal.size, cv::Point(10, 10));
    std::vector<cv::Mat> masks = test::apertureMasks();
    refusal.spoil(source, coc, masks);
    cv::Mat result(4, 4, CV_8UC1, cv::Scalar(42));
    const uchar* before = result.data;

    LogCapture log;
    EXPECT_EQ(run(engine, source, coc, masks, refusal.radius, result), ZEB_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, refusal.line)) << log.dump();
    EXPECT_EQ(result.data, before);
    EXPECT_EQ(result.size(), cv::Size(4, 4));
    EXPECT_EQ(cv::countNonZero(result != 42), 0);
}

void keep(cv::Mat&, cv::Mat&, std::vector<cv::Mat>&) {}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PointBlurRefuses,
    ::testing::Combine(
        kEngines,
        ::testing::Values(
            Refusal{"RadiusAboveSeven",
                    8,
                    {40, 30},
                    keep,
                    "PointBlur::run: blur radius 8 outside 0 to 7"},
            Refusal{"NegativeRadius",
                    -1,
                    {40, 30},
                    keep,
                    "PointBlur::run: blur radius -1 outside 0 to 7"},
            Refusal{"MoreMasksThanTheTable",
                    3,
                    {40, 30},
                    [](cv::Mat&, cv::Mat&, std::vector<cv::Mat>& masks) {
                        masks = test::apertureMasks(10);
                        masks[9] = cv::Mat::zeros(17, 17, CV_32FC3);  // would still fit a row
                    },
                    "PointBlur::run: 10 aperture masks for radius 3, needs 5 to 9"},
            Refusal{"TooFewMasksForTheRadius",
                    7,
                    {40, 30},
                    [](cv::Mat&, cv::Mat&, std::vector<cv::Mat>& masks) { masks.resize(8); },
                    "PointBlur::run: 8 aperture masks for radius 7, needs 9 to 9"},
            Refusal{"MaskOfWrongSide",
                    3,
                    {40, 30},
                    [](cv::Mat&, cv::Mat&, std::vector<cv::Mat>& masks) {
                        masks[2] = cv::Mat::zeros(7, 7, CV_32FC3);
                    },
                    "PointBlur::run: aperture mask 2 is not 5 x 5 CV_32FC3"},
            Refusal{"MaskOfWrongType",
                    3,
                    {40, 30},
                    [](cv::Mat&, cv::Mat&, std::vector<cv::Mat>& masks) {
                        masks[4] = cv::Mat::zeros(9, 9, CV_32FC1);
                    },
                    "PointBlur::run: aperture mask 4 is not 9 x 9 CV_32FC3"},
            Refusal{"SourceOfWrongType",
                    3,
                    {40, 30},
                    [](cv::Mat& source, cv::Mat&, std::vector<cv::Mat>&) {
                        source.convertTo(source, CV_8U);
                    },
                    "PointBlur::run: needs a CV_32FC3 image and a CV_32FC1 CoC map of its size"},
            Refusal{
                "CocOfOtherSize",
                3,
                {40, 30},
                [](cv::Mat&, cv::Mat& coc, std::vector<cv::Mat>&) { coc = coc.rowRange(0, 29); },
                "PointBlur::run: needs a CV_32FC3 image and a CV_32FC1 CoC map of its size"},
            Refusal{
                "CocAboveOne",
                7,
                {40, 30},
                [](cv::Mat&, cv::Mat& coc, std::vector<cv::Mat>&) { coc.at<float>(5, 5) = 2.5f; },
                "PointBlur::run: CoC map has values above 1"},
            // 12 * 670 * 470 bytes exceed the 4 * 640 * 480 of the buffers.
            Refusal{
                "WorkingSizeBeyondTheBuffers",
                3,
                {640, 440},
                keep,
                "PointBlur::run: working size 640 x 440 does not fit the buffers of 640 x 480"})),
    [](const auto& info) {
        return engineLabel(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

// A new engine's buffers follow the scenes: sized by the first one, grown by larger ones up to
// the largest the capacity holds, kept for smaller ones; small and odd sizes put the windows'
// reads right at the buffers' ends, and every blur matches the reference.
TEST_P(EachEngine, BuffersFollowTheScenesSizes) {
    const ScopedProperty validation("sys.zeb.refocus.vulkan.validation", "1");
    std::unique_ptr<BlurEngine> engine = makeBlurEngine({GetParam().device, false}, 640, 480);
    ASSERT_NE(engine, nullptr);
    const std::vector<cv::Mat> masks = test::apertureMasks();
    const cv::Size sizes[] = {{17, 5},    {4, 4}, {203, 157}, {33, 9},
                              {290, 290}, {1, 1}, {97, 61},   {5, 290}};
    for (const cv::Size size : sizes) {
        const cv::Mat source = test::exposureImage(size);
        cv::Mat coc(size, CV_32FC1);
        cv::randu(coc, 0.0f, 1.0f);
        coc.colRange(0, (size.width + 1) / 2).setTo(0.0f);  // sharp beside blurred: the edge guard
        cv::Mat result;
        ASSERT_EQ(engine->run(source, coc, masks, 7, result), ZEB_OK) << size;
        EXPECT_LT(maxRelativeError(result, test::referencePointBlur(source, coc, masks, 7)), 2e-4)
            << size;
    }
}

TEST_P(EachEngine, CapacityRuleBoundsTheWorkingSize) {
    // 4 * 640 * 480 = 1228800 bytes hold 102400 bordered pixels of 12 bytes: 320 x 320.
    EXPECT_TRUE(fits(GetParam(), 290, 290));
    EXPECT_FALSE(fits(GetParam(), 291, 290));
    EXPECT_FALSE(fits(GetParam(), 290, 291));
    EXPECT_FALSE(fits(GetParam(), INT_MAX, INT_MAX));
    // 12 * (w + 30) * (h + 30) wraps to a small number in 64 bits for this size.
    EXPECT_FALSE(fits(GetParam(), 2147483618, 2147483618));
    EXPECT_FALSE(fits(GetParam(), 0, 10));
    // The largest buffers hold the largest working image, and no more.
    EXPECT_TRUE(depthFitsBuffers(INT_MAX / 2 - 30, INT_MAX / 2 - 30, INT_MAX, INT_MAX));
    EXPECT_FALSE(depthFitsBuffers(INT_MAX, INT_MAX / 2 - 30, INT_MAX, INT_MAX));

    cv::Mat result;
    const cv::Size largest(290, 290);
    EXPECT_EQ(run(GetParam(), test::exposureImage(largest), test::cocMap(largest, {5, 5}),
                  test::apertureMasks(), 7, result),
              ZEB_OK);
}

// One scene uploaded once and rendered by several CoC maps and radii gives run's pixels for each,
// into one reused result; a new scene replaces the old one; run in between leaves no stale scene.
TEST_P(EachEngine, SceneUploadedOnceRendersAsRun) {
    const Engine& engine = GetParam();
    const cv::Size size(173, 91);
    const std::vector<cv::Mat> masks = test::apertureMasks();
    const cv::Mat sources[] = {test::exposureImage(size), test::exposureImage(size) * 0.5};
    const std::pair<cv::Point, int> renders[] = {{{20, 30}, 7}, {{150, 80}, 3}, {{90, 10}, 0}};
    cv::Mat result;
    for (const cv::Mat& source : sources) {
        std::vector<cv::Mat> expected;
        for (const auto& [focus, radius] : renders) {
            expected.emplace_back();
            ASSERT_EQ(
                run(engine, source, test::cocMap(size, focus), masks, radius, expected.back()),
                ZEB_OK);
        }
        ASSERT_EQ(setScene(engine, source, masks), ZEB_OK);
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto& [focus, radius] = renders[i];
            const uchar* before = result.data;
            ASSERT_EQ(render(engine, test::cocMap(size, focus), radius, result), ZEB_OK);
            EXPECT_EQ(cv::norm(result, expected[i], cv::NORM_INF), 0.0) << focus << " R " << radius;
            if (before != nullptr) {
                EXPECT_EQ(result.data, before);
            }
        }
    }
    // run replaces the device's scene: render waits for the next one.
    cv::Mat other;
    ASSERT_EQ(run(engine, sources[0], test::cocMap(size, {5, 5}), masks, 5, other), ZEB_OK);
    LogCapture log;
    EXPECT_EQ(render(engine, test::cocMap(size, {5, 5}), 5, result), ZEB_ERROR_INVALID_STATE);
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, "PointBlur::run: no scene has been uploaded"))
        << log.dump();
}

INSTANTIATE_TEST_SUITE_P(Engines, EachEngine, kEngines,
                         [](const auto& info) { return engineLabel(info.param); });

// A scene of the layered render at the working size: the exposure image, the signed radius.
struct LayeredScene {
    const char* name;
    cv::Size size;
    bool depthEdge;  // two planes (a flat disc before the photograph) or the aloe's own depth
    cv::Point focus;
    int radius;
    double gain;
};

void makeLayeredScene(const LayeredScene& scene, cv::Mat& exposure, cv::Mat& radius) {
    cv::Mat colour = test::aloePhotoAt(scene.size);
    cv::Mat depth = test::aloeDepthAt(scene.size);
    if (scene.depthEdge) {
        // The photograph as a plane at disparity 40, a disc of one colour at 200 in front of it.
        depth.setTo(40);
        const cv::Point centre(scene.size.width / 2, scene.size.height / 2);
        const int discRadius = std::min(scene.size.width, scene.size.height) / 4;
        cv::circle(colour, centre, discRadius, cv::Scalar(40, 200, 90), cv::FILLED);
        cv::circle(depth, centre, discRadius, cv::Scalar(200), cv::FILLED);
    }
    expandExposure(colour, scene.gain, exposure);
    cv::Mat depthF;
    depth.convertTo(depthF, CV_32F);
    const float focusDepth = depthF.at<float>(scene.focus);
    cv::Mat coc;
    cv::absdiff(depthF, cv::Scalar(focusDepth), coc);
    cv::normalize(coc, coc, 0.0, 1.0, cv::NORM_MINMAX, CV_32F);
    signedRadius(coc, depthF, focusDepth, scene.radius, radius);
}

// The GPU engines' device passes give the host passes' fields: on the aloe with its depth, and
// on a depth edge focused behind the disc (its near field over a sharp background, the hidden
// background filled; at f/4 the disc, one pixel's blur, lies wholly in the near field as the
// render's nearFieldRadius has it) and on it (the far field's occlusion rule at the disc's rim),
// at sizes that are no multiple of the kernels' tiles, and at the smallest sizes.
class LayeredOnDevice : public PointBlurRun, public ::testing::WithParamInterface<Engine> {};

bool runsLayeredOnDevice(BlurEngine& engine) {
    if (auto* openCl = dynamic_cast<PointBlur*>(&engine)) return openCl->layeredOnDevice();
#if ZEB_TEST_VULKAN
    if (auto* vulkan = dynamic_cast<VulkanPointBlur*>(&engine)) return vulkan->layeredOnDevice();
#endif
    return false;
}

TEST_P(LayeredOnDevice, FieldsAgreeWithTheHostPasses) {
    BlurEngine& device = engine(GetParam());
    ASSERT_TRUE(runsLayeredOnDevice(device));
    ApertureTaps taps;
    taps.make(test::apertureMasks());
    const LayeredScene scenes[] = {
        {"aloe f/1", {400, 347}, false, {200, 170}, 7, 6.0},
        {"aloe f/2, gain 0", {203, 157}, false, {30, 120}, 3, 0.0},
        {"behind the disc", {320, 240}, true, {10, 10}, 7, 6.0},
        {"behind the disc f/4", {203, 157}, true, {10, 10}, 1, 6.0},
        {"on the disc", {320, 240}, true, {160, 120}, 7, 6.0},
        {"on the disc f/2", {203, 157}, true, {101, 78}, 3, 0.0},
        {"tiny", {5, 3}, false, {0, 0}, 7, 6.0},
        {"one pixel", {1, 1}, false, {0, 0}, 7, 6.0},
    };
    for (const LayeredScene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        cv::Mat exposure, radius;
        makeLayeredScene(scene, exposure, radius);
        taps.nearRadius = nearFieldRadius(scene.radius);
        LayeredFields host, onDevice;
        makeLayeredFields(exposure, radius, taps, scene.gain, host);
        ASSERT_EQ(device.layeredFields(exposure, radius, taps, scene.gain, onDevice), ZEB_OK);
        ASSERT_EQ(onDevice.near.type(), CV_16UC4);
        ASSERT_EQ(onDevice.far.type(), CV_32FC3);
        ASSERT_EQ(onDevice.near.size(), scene.size);
        ASSERT_EQ(onDevice.far.size(), scene.size);
        // The premultiplied near field within one step (1/257 of a level, 1/65535 of cover).
        EXPECT_LE(cv::norm(onDevice.near, host.near, cv::NORM_INF), 1.0);
        EXPECT_LT(maxRelativeError(onDevice.far, host.far), 2e-4);
        EXPECT_TRUE(test::sameBytes(onDevice.filledRadius, host.filledRadius));
        if (scene.depthEdge && scene.focus.x < 20) {
            // The disc is near field and hides the background behind it.
            std::vector<cv::Mat> planes;
            cv::split(host.near, planes);
            EXPECT_GT(cv::countNonZero(planes[3] == 65535), scene.size.area() / 20);
            EXPECT_FALSE(host.hidden.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, LayeredOnDevice, ::testing::ValuesIn(kLayeredEngines),
                         [](const auto& info) { return engineLabel(info.param); });

// Every engine's layered fields, wherever its passes run, are the CPU engine's within the steps
// that the device passes keep: on the aloe and on a depth edge focused behind the disc. (The GPU
// engines' passes forced onto the device: LayeredOnDevice.FieldsAgreeWithTheHostPasses.)
TEST_P(EachEngine, LayeredFieldsAgreeWithTheCpuEngine) {
    ApertureTaps taps;
    taps.make(test::apertureMasks());
    const LayeredScene scenes[] = {
        {"aloe f/1", {400, 347}, false, {200, 170}, 7, 6.0},
        {"behind the disc f/2", {203, 157}, true, {10, 10}, 3, 0.0},
        {"tiny", {5, 3}, false, {0, 0}, 7, 6.0},
    };
    for (const LayeredScene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        cv::Mat exposure, radius;
        makeLayeredScene(scene, exposure, radius);
        taps.nearRadius = nearFieldRadius(scene.radius);
        LayeredFields cpu, fields;
        ASSERT_EQ(engine(kCpu).layeredFields(exposure, radius, taps, scene.gain, cpu), ZEB_OK);
        ASSERT_EQ(engine(GetParam()).layeredFields(exposure, radius, taps, scene.gain, fields),
                  ZEB_OK);
        ASSERT_EQ(fields.near.type(), CV_16UC4);
        ASSERT_EQ(fields.far.size(), scene.size);
        EXPECT_LE(cv::norm(fields.near, cpu.near, cv::NORM_INF), 1.0);
        EXPECT_LT(maxRelativeError(fields.far, cpu.far), 2e-4);
        EXPECT_TRUE(test::sameBytes(fields.filledRadius, cpu.filledRadius));
    }
}

TEST(PointBlurInit, LogsPlatformAndDeviceAndSucceeds) {
    LogCapture log;
    PointBlur blur;
    ASSERT_TRUE(blur.init(64, 48, kAnyDevice));
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag,
                        "Platform 0 supports extensions: " + firstPlatformExtensions() + "\n"))
        << log.dump();
    // PoCL's platform does not list double precision; that is only noted.
    EXPECT_TRUE(
        log.has(ANDROID_LOG_ERROR, kTag, "No platforms support the cl_khr_fp64 extension.\n"));
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag,
                        "No GPU device, using OpenCL device: " + firstDeviceName()));
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, "PointBlur::init success!"));
    EXPECT_EQ(blur.deviceName(), firstDeviceName());
    EXPECT_TRUE(blur.initFailure().empty());
    EXPECT_TRUE(blur.fits(2, 2));  // 12 * 32 * 32 = 4 * 64 * 48
}

// PoCL's CPU device has a compute unit per core of the machine whatever cores the process may
// run on. An engine made on a thread held to fewer cores runs on a part of the device with one
// unit per core (the whole device where it has no more units than that), and blurs as an
// engine on all the process's cores does.
TEST(PointBlurCores, CpuDeviceRunsOnTheCoresTheEngineMayUse) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
    }
    const cv::Size size(61, 47);
    const cv::Mat source = test::exposureImage(size);
    const cv::Mat coc = test::cocMap(size, {20, 20});
    const std::vector<cv::Mat> masks = test::apertureMasks();
    cv::Mat whole;
    cl_uint deviceUnits = 0;
    {
        PointBlur blur;
        ASSERT_TRUE(blur.init(320, 240, kAnyDevice));
        cl_device_type type = 0;
        clGetDeviceInfo(PointBlurTestAccess::device(blur), CL_DEVICE_TYPE, sizeof type, &type,
                        nullptr);
        if ((type & CL_DEVICE_TYPE_CPU) == 0) GTEST_SKIP() << "the OpenCL device is no CPU";
        ASSERT_EQ(blur.run(source, coc, masks, 5, whole), ZEB_OK);
    }
    for (const size_t count : {size_t(1), size_t(2)}) {
        if (count > cores.size()) continue;
        SCOPED_TRACE(testing::Message() << count << " cores");
        PointBlur blur;
        bool held = false;
        bool made = false;
        // A thread of its own, held to `count` of the allowed cores, makes the engine.
        std::thread([&] {
            cpu_set_t few;
            CPU_ZERO(&few);
            for (size_t i = 0; i < count; ++i) CPU_SET(cores[i], &few);
            held = sched_setaffinity(0, sizeof few, &few) == 0;
            if (held) made = blur.init(320, 240, kAnyDevice);
        }).join();
        if (!held) GTEST_SKIP() << "the thread's cores cannot be narrowed here";
        ASSERT_TRUE(made);
        const cl_device_id device = PointBlurTestAccess::device(blur);
        cl_uint units = 0;
        cl_device_id parent = nullptr;
        clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
        clGetDeviceInfo(device, CL_DEVICE_PARENT_DEVICE, sizeof parent, &parent, nullptr);
        if (parent != nullptr) {
            clGetDeviceInfo(parent, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof deviceUnits,
                            &deviceUnits, nullptr);
        } else {
            deviceUnits = units;
        }
        EXPECT_EQ(units, std::min<cl_uint>(cl_uint(count), deviceUnits));
        EXPECT_EQ(parent != nullptr, count < deviceUnits);
        cv::Mat result;
        ASSERT_EQ(blur.run(source, coc, masks, 5, result), ZEB_OK);
        EXPECT_EQ(cv::norm(result, whole, cv::NORM_INF), 0.0);
    }
}

// An engine without a successful init renders nothing but never crashes; R = 0 needs no engine.
void expectRefusesToRender(BlurEngine& blur, LogCapture& log,
                           const char* line = "PointBlur::run: OpenCL is not initialised") {
    const cv::Mat source = test::exposureImage({40, 30});
    const cv::Mat coc = test::cocMap({40, 30}, {3, 3});
    cv::Mat result;
    EXPECT_EQ(blur.run(source, coc, test::apertureMasks(), 3, result), ZEB_ERROR_INVALID_STATE);
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, line)) << log.dump();
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(blur.run(source, coc, test::apertureMasks(), 0, result), ZEB_OK);
    EXPECT_EQ(cv::norm(result, source, cv::NORM_INF), 0.0);
    EXPECT_FALSE(blur.fits(4, 2));
}

TEST(CpuPointBlur, RefusesToRenderBeforeInit) {
    LogCapture log;
    CpuPointBlur blur;
    expectRefusesToRender(blur, log, "PointBlur::run: CPU engine is not initialised");
}

// The CPU engine's buffers as the OpenCL engine's: the capacity's at init, exactly the first
// scene's framed image (with the vector pad, in whole cache lines) after it, grown by larger
// scenes and kept by smaller ones.
TEST(CpuPointBlur, BuffersSizedByTheFirstSceneAndGrownByLargerOnes) {
    CpuPointBlur blur;
    blur.init(640, 480);
    EXPECT_GE(blur.bufferPixels(), size_t(640 * 480 / 3));
    const std::vector<cv::Mat> masks = test::apertureMasks();
    struct Step {
        cv::Size scene;
        cv::Size framed;  // the framed image the buffers hold after it
    };
    const Step steps[] = {{{97, 61}, {127, 91}},
                          {{40, 30}, {127, 91}},
                          {{203, 157}, {233, 187}},
                          {{4, 4}, {233, 187}}};
    for (const Step& step : steps) {
        const cv::Mat source = test::exposureImage(step.scene);
        const cv::Mat coc = test::cocMap(step.scene, cv::Point(step.scene.width / 2, 1));
        cv::Mat result;
        ASSERT_EQ(blur.run(source, coc, masks, 7, result), ZEB_OK) << step.scene;
        // At most 16 lanes of pad on each row and 15 pixels to the cache line.
        EXPECT_GE(blur.bufferPixels(), size_t(step.framed.area())) << step.scene;
        EXPECT_LE(blur.bufferPixels(), size_t((step.framed.width + 16) * step.framed.height + 15))
            << step.scene;
        EXPECT_LT(maxRelativeError(result, test::referencePointBlur(source, coc, masks, 7)), 2e-4)
            << step.scene;
    }
}

// A NaN in the CoC map (outside the caller's contract) must not index outside the similarity
// weights; it spoils no pixel whose window does not reach it.
TEST(CpuPointBlur, NanCocStaysLocal) {
    const cv::Size size(60, 50);
    const cv::Mat source = test::exposureImage(size);
    const cv::Mat coc = test::cocMap(size, {30, 25});
    cv::Mat spoiled = coc.clone();
    spoiled.at<float>(25, 30) = std::numeric_limits<float>::quiet_NaN();
    CpuPointBlur blur;
    blur.init(640, 480);
    cv::Mat clean;
    cv::Mat result;
    ASSERT_EQ(blur.run(source, coc, test::apertureMasks(), 3, clean), ZEB_OK);
    ASSERT_EQ(blur.run(source, spoiled, test::apertureMasks(), 3, result), ZEB_OK);
    const cv::Rect reach(30 - 4, 25 - 4, 9, 9);  // windows up to radius R + 1
    result(reach).setTo(0);
    clean(reach).setTo(0);
    EXPECT_EQ(cv::norm(result, clean, cv::NORM_INF), 0.0);
}

TEST(PointBlurInit, FailsWithoutGpuWhenOnlyGpuIsAllowed) {
    LogCapture log;
    PointBlur blur;
    EXPECT_FALSE(blur.init(64, 48, kGpuOnly));
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, "Can not get device num")) << log.dump();
    EXPECT_EQ(log.count("PointBlur::init success!"), 0);
    EXPECT_EQ(blur.initFailure(), "Can not get device num");
    expectRefusesToRender(blur, log);
}

// A loader library named by the engine's property that cannot serve, and the line that names why.
struct LoaderFault {
    const char* name;
    const char* engine;  // "OpenCL" or "Vulkan"
    const char* library;
    const char* line;
};

// Inits an engine of `kind` with the loader that its property names, which fails; false with
// `blur` unset when the build has no such engine.
bool failedInit(const std::string& kind, std::unique_ptr<BlurEngine>& blur, std::string& failure) {
    if (kind == "OpenCL") {
        auto openCl = std::make_unique<PointBlur>();
        EXPECT_FALSE(openCl->init(64, 48, kAnyDevice));
        failure = openCl->initFailure();
        blur = std::move(openCl);
        return true;
    }
#if ZEB_TEST_VULKAN
    auto vulkan = std::make_unique<VulkanPointBlur>();
    EXPECT_FALSE(vulkan->init(64, 48, false));
    failure = vulkan->initFailure();
    blur = std::move(vulkan);
    return true;
#else
    return false;
#endif
}

class PointBlurLoader : public ::testing::TestWithParam<LoaderFault> {};

TEST_P(PointBlurLoader, FailsInitWithTheMissingPiece) {
    const LoaderFault& fault = GetParam();
    const std::string kind = fault.engine;
    ScopedProperty library(kind == "OpenCL" ? kLibraryProperty : "sys.zeb.refocus.vulkan",
                           fault.library);
    LogCapture log;
    std::unique_ptr<BlurEngine> blur;
    std::string failure;
    if (!failedInit(kind, blur, failure)) GTEST_SKIP() << "the build has no " << kind << " engine";
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, fault.line)) << log.dump();
    EXPECT_EQ(failure, fault.line);
    expectRefusesToRender(*blur, log, ("PointBlur::run: " + kind + " is not initialised").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, PointBlurLoader,
    ::testing::Values(
        LoaderFault{"MissingFile", "OpenCL", "/nonexistent/libOpenCL.so",
                    "Can not load OpenCL library /nonexistent/libOpenCL.so"},
        // A real library, but not an OpenCL one.
        LoaderFault{"NoEntryPoints", "OpenCL", "libc.so.6",
                    "Can not find OpenCL function clGetPlatformIDs in libc.so.6"},
        LoaderFault{"VulkanMissingFile", "Vulkan", "/nonexistent/libvulkan.so.1",
                    "Can not load Vulkan library /nonexistent/libvulkan.so.1"},
        LoaderFault{"VulkanNoEntryPoints", "Vulkan", "libc.so.6",
                    "Can not find Vulkan function vkGetInstanceProcAddr in libc.so.6"}),
    [](const ::testing::TestParamInfo<LoaderFault>& info) { return info.param.name; });

// The device buffers: the largest framed image of the capacity at init (640 x 480 / 3 pixels),
// exactly the first scene's framed image after it, larger only for a larger scene.
TEST(PointBlurBuffers, SizedByTheFirstSceneAndGrownByLargerOnes) {
    PointBlur blur;
    ASSERT_TRUE(blur.init(640, 480, kAnyDevice));
    const auto bytes = [](size_t pixels) {
        return std::vector<size_t>{12 * pixels, 12 * pixels, 4 * pixels, pixels};
    };
    EXPECT_EQ(PointBlurTestAccess::imageBufferBytes(blur), bytes(640 * 480 / 3));
    const std::vector<cv::Mat> masks = test::apertureMasks();
    struct Step {
        cv::Size scene;
        size_t framedPixels;  // the buffers' after it
    };
    const Step steps[] = {
        {{97, 61}, 127 * 91}, {{40, 30}, 127 * 91}, {{203, 157}, 233 * 187}, {{4, 4}, 233 * 187}};
    for (const Step& step : steps) {
        cv::Mat result;
        const cv::Mat source = test::exposureImage(step.scene);
        const cv::Mat coc = test::cocMap(step.scene, cv::Point(step.scene.width / 2, 1));
        ASSERT_EQ(blur.run(source, coc, masks, 7, result), ZEB_OK) << step.scene;
        EXPECT_EQ(PointBlurTestAccess::imageBufferBytes(blur), bytes(step.framedPixels))
            << step.scene;
        EXPECT_LT(maxRelativeError(result, test::referencePointBlur(source, coc, masks, 7)), 2e-4)
            << step.scene;
    }
}

// blur_kl reads and writes nothing outside the framed image, so that buffers of exactly its size
// are safe: the kernel of an engine's program, run on windows (sub-buffers) into larger buffers
// whose bytes before and after each window hold NaN (colours, CoCs) or radius 0, gives the
// engine's own blur, bit for bit and without a NaN, and leaves those bytes as they were.
TEST(PointBlurKernel, TouchesNothingOutsideTheFramedImage) {
    PointBlur blur;
    ASSERT_TRUE(blur.init(640, 480, kAnyDevice));
    const cl_program program = PointBlurTestAccess::program(blur);
    const cl_device_id device = PointBlurTestAccess::device(blur);
    cl_context context = nullptr;
    ASSERT_EQ(clGetProgramInfo(program, CL_PROGRAM_CONTEXT, sizeof context, &context, nullptr),
              CL_SUCCESS);
    cl_uint alignBits = 0;
    clGetDeviceInfo(device, CL_DEVICE_MEM_BASE_ADDR_ALIGN, sizeof alignBits, &alignBits, nullptr);
    const size_t pad = std::max<size_t>(4096, alignBits / 8);
    cl_int status = CL_SUCCESS;
    const cl_command_queue queue = clCreateCommandQueue(context, device, 0, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const cl_kernel kernel = clCreateKernel(program, "blur_kl", &status);
    ASSERT_EQ(status, CL_SUCCESS);
    std::vector<cl_mem> made;

    // A window of `bytes` into a buffer padded on both sides with the bytes of `poison`.
    struct Window {
        cl_mem whole = nullptr;
        cl_mem window = nullptr;
        size_t bytes = 0;
    };
    const auto window = [&](const void* data, size_t bytes, uint8_t poison[4]) {
        Window w;
        w.bytes = bytes;
        std::vector<uint8_t> host(pad + bytes + pad);
        for (size_t i = 0; i < host.size(); ++i) host[i] = poison[i % 4];
        if (data != nullptr) std::memcpy(host.data() + pad, data, bytes);
        w.whole = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, host.size(),
                                 host.data(), &status);
        EXPECT_EQ(status, CL_SUCCESS);
        const cl_buffer_region region{pad, bytes};
        w.window = clCreateSubBuffer(w.whole, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION,
                                     &region, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        made.push_back(w.window);
        made.push_back(w.whole);
        return w;
    };
    const auto wholeBytes = [&](const Window& w) {
        std::vector<uint8_t> host(pad + w.bytes + pad);
        clEnqueueReadBuffer(queue, w.whole, CL_TRUE, 0, host.size(), host.data(), 0, nullptr,
                            nullptr);
        return host;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    uint8_t nanBytes[4];
    std::memcpy(nanBytes, &nan, 4);
    uint8_t zeroBytes[4] = {0, 0, 0, 0};

    const std::vector<cv::Mat> masks = test::apertureMasks();
    cv::Mat table;
    packMaskTable(masks, table);
    uint8_t tableBytes[4] = {0, 0, 0, 0};
    const Window mask = window(table.data, table.total() * table.elemSize(), tableBytes);
    const size_t item = PointBlurTestAccess::itemPixels(blur);
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(4, 4), cv::Size(5, 3), cv::Size(17, 5),
                                cv::Size(33, 9), cv::Size(97, 61)}) {
        SCOPED_TRACE(testing::Message() << size);
        const int radius = 7;
        const cv::Mat source = test::exposureImage(size);
        cv::Mat coc(size, CV_32FC1);
        cv::randu(coc, 0.0f, 1.0f);
        coc.colRange(0, (size.width + 1) / 2).setTo(0.0f);
        cv::Mat expected;
        ASSERT_EQ(blur.run(source, coc, masks, radius, expected), ZEB_OK);

        cv::Mat framedSource, framedCoc, radii;
        cv::copyMakeBorder(source, framedSource, kBlurFrame, kBlurFrame, kBlurFrame, kBlurFrame,
                           cv::BORDER_REPLICATE);
        cv::copyMakeBorder(coc, framedCoc, kBlurFrame, kBlurFrame, kBlurFrame, kBlurFrame,
                           cv::BORDER_REPLICATE);
        ASSERT_TRUE(radiusMap(framedCoc, radius, radii));
        const cv::Size framed = framedSource.size();
        const size_t pixels = size_t(framed.area());
        const Window radiusWindow = window(radii.data, pixels, zeroBytes);
        const Window sourceWindow = window(framedSource.data, 12 * pixels, nanBytes);
        const Window resultWindow = window(nullptr, 12 * pixels, nanBytes);
        const Window cocWindow = window(framedCoc.data, 4 * pixels, nanBytes);
        const std::vector<uint8_t> resultBefore = wholeBytes(resultWindow);

        const cl_int width = framed.width, height = framed.height, maxRadius = radius;
        clSetKernelArg(kernel, 0, sizeof(cl_mem), &radiusWindow.window);
        clSetKernelArg(kernel, 1, sizeof(cl_mem), &sourceWindow.window);
        clSetKernelArg(kernel, 2, sizeof(cl_mem), &resultWindow.window);
        clSetKernelArg(kernel, 3, sizeof(cl_int), &width);
        clSetKernelArg(kernel, 4, sizeof(cl_int), &height);
        clSetKernelArg(kernel, 5, sizeof(cl_mem), &mask.window);
        clSetKernelArg(kernel, 6, sizeof(cl_mem), &cocWindow.window);
        clSetKernelArg(kernel, 7, sizeof(cl_int), &maxRadius);
        const size_t items = (size_t(width) + item - 1) / item;
        const size_t global[2] = {(items + 15) / 16 * 16, (size_t(height) + 15) / 16 * 16};
        const size_t local[2] = {16, 16};
        ASSERT_EQ(
            clEnqueueNDRangeKernel(queue, kernel, 2, nullptr, global, local, 0, nullptr, nullptr),
            CL_SUCCESS);
        ASSERT_EQ(clFinish(queue), CL_SUCCESS);

        std::vector<uint8_t> after = wholeBytes(resultWindow);
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + pad, resultBefore.begin()));
        EXPECT_TRUE(std::equal(after.end() - pad, after.end(), resultBefore.end() - pad));
        const cv::Mat result = cv::Mat(framed, CV_32FC3, after.data() + pad)(
            cv::Rect(kBlurFrame, kBlurFrame, size.width, size.height));
        EXPECT_TRUE(cv::checkRange(result));
        EXPECT_EQ(cv::norm(result, expected, cv::NORM_INF), 0.0);
    }
    for (const cl_mem m : made) clReleaseMemObject(m);
    clReleaseKernel(kernel);
    clReleaseCommandQueue(queue);
}

TEST(PointBlurInit, FailsOnBufferBeyondTheDeviceLimit) {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
    cl_ulong maxAlloc = 0;
    clGetDeviceInfo(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(maxAlloc), &maxAlloc, nullptr);
    // Square side whose largest framed image, W * H / 3 pixels, needs colour buffers of 4 * W * H
    // bytes just above the limit (and W * H beyond the int range on PoCL); its CoC buffer, a
    // third of that, fits.
    const int side = static_cast<int>(std::sqrt(double(maxAlloc) / 4.0)) + 1;
    ASSERT_LT(side, 100000);

    LogCapture log;
    PointBlur blur;
    EXPECT_FALSE(blur.init(side, side, kAnyDevice));
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, "Can not create m_refocus_mem\n")) << log.dump();
}

TEST(PointBlurInit, FailsWithoutAnyPlatform) {
    if (std::getenv("ZEB_TEST_EMPTY_ICD") != nullptr) {
        // Child process: the ICD loader finds no vendor file.
        LogCapture log;
        PointBlur blur;
        EXPECT_FALSE(blur.init(64, 48, kAnyDevice));
        EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, "Couldn't find any platforms.")) << log.dump();
        return;
    }
    test::TempDir noVendors;
    EXPECT_EQ(test::runThisTest("PointBlurInit.FailsWithoutAnyPlatform",
                                {"OCL_ICD_VENDORS=" + noVendors.path(), "ZEB_TEST_EMPTY_ICD=1"}),
              0);
}

// Under a limit on the address space the default-size buffers (four of 52 MB) cannot be had: init
// must say so and fail, not leave the allocation to the first render (where PoCL aborts).
TEST(PointBlurInit, FailsCleanlyWhenTheBuffersCannotBeHad) {
    if (test::kAddressSanitizer)
        GTEST_SKIP() << "sets RLIMIT_AS, which AddressSanitizer cannot run under";
    if (std::getenv("ZEB_TEST_LOW_MEMORY") == nullptr) {
        if (!test::AddressSpaceLimit(64ul << 20).inForce())
            GTEST_SKIP() << "RLIMIT_AS is accepted but not in force here";
        EXPECT_EQ(test::runThisTest("PointBlurInit.FailsCleanlyWhenTheBuffersCannotBeHad",
                                    {"ZEB_TEST_LOW_MEMORY=1"}),
                  0);
        return;
    }
    // Child process. OpenCL is set up first, so that its worker threads exist before the limit.
    PointBlur running;
    ASSERT_TRUE(running.init(128, 96, kAnyDevice));
    LogCapture log;
    bool ok = true;
    {
        test::AddressSpaceLimit limit(64ul << 20);
        ASSERT_TRUE(limit.active());
        PointBlur large;
        ok = large.init(kDefaultInitWidth, kDefaultInitHeight, kAnyDevice);
    }
    EXPECT_FALSE(ok);
    bool bufferLine = false;
    for (const test::LogLine& line : log.lines())
        bufferLine |= line.text.rfind("Can not create m_", 0) == 0;
    EXPECT_TRUE(bufferLine) << log.dump();

    // The engine made before the limit renders as before.
    const cv::Size size(30, 20);
    cv::Mat result;
    EXPECT_EQ(running.run(test::exposureImage(size), test::cocMap(size, {5, 5}),
                          test::apertureMasks(), 7, result),
              ZEB_OK);
}

}  // namespace
}  // namespace zeb
