// VulkanPointBlur on the real driver with faults injected by the Vulkan layer linked into this
// program (vk_fault_layer.h), under the validation layer: every call that can fail is failed in
// turn, and each must end in its own error line and a clean failure, never a crash, a leak or a
// validation message.
#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "blur/blur_engines.h"
#include "blur/vulkan_api.h"
#include "blur/vulkan_point_blur.h"
#include "point_blur_reference.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "vk_fault_layer.h"
#include "vulkan_test_env.h"

namespace zeb {
namespace {

namespace layer = test::vk_layer;
using test::LogCapture;
using test::ScopedProperty;

constexpr char kTag[] = "zeb_libs";

class VulkanFaults : public test::VulkanValidated {
  protected:
    VulkanFaults()
        : m_library("sys.zeb.refocus.vulkan", ZEB_VK_FAULT_LAYER),
          m_validation("sys.zeb.refocus.vulkan.validation", "1") {
        layer::reset();
    }
    ~VulkanFaults() override { layer::reset(); }

    // The name of the machine's first Vulkan device.
    static std::string cpuDeviceName() {
        VulkanPointBlur blur;
        return blur.init(64, 48, false) ? blur.deviceName() : std::string("?");
    }

    // One engine's life: init, a scene and a render, a whole run, destruction. False at the first
    // step that fails.
    static bool life() {
        const cv::Size size(40, 30);
        const cv::Mat source = test::exposureImage(size);
        const cv::Mat coc = test::cocMap(size, {10, 10});
        const std::vector<cv::Mat> masks = test::apertureMasks();
        VulkanPointBlur blur;
        cv::Mat result;
        return blur.init(320, 240, false) && blur.setScene(source, masks) == ZEB_OK &&
               blur.render(coc, 3, result) == ZEB_OK &&
               blur.run(source, coc, masks, 7, result) == ZEB_OK;
    }

  private:
    ScopedProperty m_library;
    ScopedProperty m_validation;
};

// The calls of a life in slices of ten, each slice a test of its own (they run side by side),
// each call failed with each error it can return.
constexpr int kSlice = 10;

class VulkanFaultSlice : public VulkanFaults, public ::testing::WithParamInterface<int> {};

TEST_P(VulkanFaultSlice, EveryFailingCallIsACleanErrorWithItsLine) {
    ASSERT_TRUE(life());
    const std::vector<std::string> calls = layer::calls();
    ASSERT_GT(calls.size(), 20u);
    ASSERT_LT(calls.size(), size_t(kSlice) * 8) << "more calls than the slices cover";
    // Every call can run out of memory; a lost device is reported by the calls that touch the
    // device's work.
    const auto canBeLost = [](const std::string& call) {
        return call == "vkCreateDevice" || call == "vkQueueSubmit" || call == "vkWaitForFences" ||
               call == "vkDeviceWaitIdle";
    };
    const size_t first = size_t(GetParam()) * kSlice;
    for (size_t i = first; i < std::min(calls.size(), first + kSlice); ++i) {
        for (const VkResult error : {VK_ERROR_OUT_OF_HOST_MEMORY, VK_ERROR_DEVICE_LOST}) {
            if (error == VK_ERROR_DEVICE_LOST && !canBeLost(calls[i])) continue;
            layer::reset();
            layer::armFault(static_cast<int>(i + 1), error);
            LogCapture log;
            const bool lived = life();
            const std::string line = "Vulkan: " + calls[i] + " failed: " + vulkanResultName(error);
            EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, line)) << "call " << i + 1 << "\n"
                                                                << log.dump();
            // Only the wait at destruction has nothing left to fail.
            if (calls[i] != "vkDeviceWaitIdle") {
                EXPECT_FALSE(lived) << line;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, VulkanFaultSlice, ::testing::Range(0, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "From" + std::to_string(info.param * kSlice + 1);
                         });

TEST_F(VulkanFaults, LostDeviceReleasesEverythingAndRefusesToRender) {
    const cv::Size size(40, 30);
    const cv::Mat source = test::exposureImage(size);
    const cv::Mat coc = test::cocMap(size, {10, 10});
    VulkanPointBlur blur;
    ASSERT_TRUE(blur.init(320, 240, false));
    const std::string device = blur.deviceName();
    ASSERT_EQ(blur.setScene(source, test::apertureMasks()), ZEB_OK);
    layer::reset();
    cv::Mat result;
    ASSERT_EQ(blur.render(coc, 3, result), ZEB_OK);
    const std::vector<std::string> render = layer::calls();
    int submit = 0;
    while (render[size_t(submit)] != "vkQueueSubmit") ++submit;

    layer::reset();
    layer::armFault(submit + 1, VK_ERROR_DEVICE_LOST);
    LogCapture log;
    EXPECT_EQ(blur.render(coc, 3, result), ZEB_ERROR_DEVICE);
    EXPECT_TRUE(
        log.has(ANDROID_LOG_ERROR, kTag, "Vulkan: vkQueueSubmit failed: VK_ERROR_DEVICE_LOST"))
        << log.dump();
    EXPECT_EQ(log.count("Vulkan: the device " + device + " was lost, its objects are released"), 1)
        << log.dump();
    EXPECT_FALSE(blur.ready());
    // Nothing is held: the renders that follow are refused without a Vulkan call.
    layer::reset();
    EXPECT_EQ(blur.run(source, coc, test::apertureMasks(), 3, result), ZEB_ERROR_INVALID_STATE);
    EXPECT_TRUE(layer::calls().empty());
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, "PointBlur::run: Vulkan is not initialised"));
}

// The shader's build at init (the empty dispatch that makes lavapipe compile it) runs while init
// has returned: its failure is the error of the first call that needs the device, a render's or
// the layered passes', with the failing call's line and one of its own. A lost device releases
// everything; after any other failure the engine renders again, the same pixels as a sound one.
TEST_F(VulkanFaults, AFailedBuildAtInitFailsTheFirstCallThatNeedsTheDevice) {
    const cv::Size size(40, 30);
    const cv::Mat source = test::exposureImage(size);
    const cv::Mat coc = test::cocMap(size, {10, 10});
    const std::vector<cv::Mat> masks = test::apertureMasks();
    cv::Mat radius(size, CV_32FC1, cv::Scalar(-3.0f));
    cv::circle(radius, cv::Point(20, 15), 8, cv::Scalar(5.0f), cv::FILLED);
    ApertureTaps taps;
    taps.make(masks);
    cv::Mat expected;
    {
        VulkanPointBlur sound;
        ASSERT_TRUE(sound.init(320, 240, false));
        ASSERT_EQ(sound.run(source, coc, masks, 3, expected), ZEB_OK);
    }
    struct Case {
        bool layered;  // the first call is the layered passes' on the device, else a scene's
        VkResult error;
    };
    for (const Case c :
         {Case{false, VK_ERROR_OUT_OF_DEVICE_MEMORY}, Case{false, VK_ERROR_DEVICE_LOST},
          Case{true, VK_ERROR_OUT_OF_HOST_MEMORY}, Case{true, VK_ERROR_DEVICE_LOST}}) {
        SCOPED_TRACE(std::string(c.layered ? "layered, " : "scene, ") + vulkanResultName(c.error));
        const ScopedProperty where("sys.zeb.refocus.vulkan.layered", c.layered ? "device" : "host");
        layer::reset();
        { ASSERT_TRUE(VulkanPointBlur().init(320, 240, false)); }
        const std::vector<std::string> calls = layer::calls();
        // The warm-up's submit is init's only one.
        const auto submit = std::find(calls.begin(), calls.end(), "vkQueueSubmit");
        ASSERT_NE(submit, calls.end());
        ASSERT_EQ(std::count(calls.begin(), calls.end(), "vkQueueSubmit"), 1);
        layer::reset();
        layer::armFault(static_cast<int>(submit - calls.begin()) + 1, c.error);
        LogCapture log;
        VulkanPointBlur blur;
        ASSERT_TRUE(blur.init(320, 240, false)) << log.dump();
        LayeredFields fields;
        cv::Mat result;
        const auto firstCall = [&] {
            return c.layered ? blur.layeredFields(source, radius, taps, 6.0, fields)
                             : blur.setScene(source, masks);
        };
        EXPECT_EQ(firstCall(), ZEB_ERROR_DEVICE);
        EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag,
                            "Vulkan: vkQueueSubmit failed: " + vulkanResultName(c.error)))
            << log.dump();
        EXPECT_EQ(log.count("Vulkan: the shader's build at init failed"), 1) << log.dump();
        if (c.error == VK_ERROR_DEVICE_LOST) {
            EXPECT_FALSE(blur.ready());
            EXPECT_EQ(blur.run(source, coc, masks, 3, result), ZEB_ERROR_INVALID_STATE);
            continue;
        }
        EXPECT_EQ(firstCall(), ZEB_OK);
        ASSERT_EQ(blur.run(source, coc, masks, 3, result), ZEB_OK);
        EXPECT_EQ(cv::norm(result, expected, cv::NORM_INF), 0.0);
        EXPECT_EQ(log.count("Vulkan: the shader's build at init failed"), 1) << log.dump();
    }
}

// The layered passes on the device: a failed submit fails the call with its lines, and a lost
// device releases everything as a render's does; the host's fields before it are the device's.
TEST_F(VulkanFaults, LayeredPassesFailCleanlyAndALostDeviceReleasesEverything) {
    const ScopedProperty onDevice("sys.zeb.refocus.vulkan.layered", "device");
    const cv::Size size(40, 30);
    const cv::Mat exposure = test::exposureImage(size);
    cv::Mat radius(size, CV_32FC1, cv::Scalar(-3.0f));
    cv::circle(radius, cv::Point(20, 15), 8, cv::Scalar(5.0f), cv::FILLED);
    ApertureTaps taps;
    taps.make(test::apertureMasks());
    VulkanPointBlur blur;
    ASSERT_TRUE(blur.init(320, 240, false));
    ASSERT_TRUE(blur.layeredOnDevice());
    LayeredFields fields, host;
    makeLayeredFields(exposure, radius, taps, 6.0, host);
    ASSERT_EQ(blur.layeredFields(exposure, radius, taps, 6.0, fields), ZEB_OK);
    EXPECT_LE(cv::norm(fields.near, host.near, cv::NORM_INF), 1.0);
    EXPECT_LT(cv::norm(fields.far, host.far, cv::NORM_INF), 1e-2);

    for (const VkResult error : {VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_ERROR_DEVICE_LOST}) {
        layer::reset();
        ASSERT_EQ(blur.layeredFields(exposure, radius, taps, 6.0, fields), ZEB_OK);
        const std::vector<std::string> calls = layer::calls();
        int submit = 0;
        while (calls[size_t(submit)] != "vkQueueSubmit") ++submit;
        layer::reset();
        layer::armFault(submit + 1, error);
        LogCapture log;
        EXPECT_EQ(blur.layeredFields(exposure, radius, taps, 6.0, fields), ZEB_ERROR_DEVICE);
        EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag,
                            "Vulkan: vkQueueSubmit failed: " + vulkanResultName(error)))
            << log.dump();
        EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag,
                            "the layered fields failed on the device: near field"))
            << log.dump();
        EXPECT_EQ(blur.ready(), error != VK_ERROR_DEVICE_LOST);
    }
    // Nothing is held after the lost device: the call is refused without a Vulkan call.
    layer::reset();
    LogCapture log;
    EXPECT_EQ(blur.layeredFields(exposure, radius, taps, 6.0, fields), ZEB_ERROR_INVALID_STATE);
    EXPECT_TRUE(layer::calls().empty());
}

// "auto" takes a Vulkan GPU where OpenCL cannot be set up, and a CPU device never: the layer
// presents lavapipe as a phone's GPU.
TEST_F(VulkanFaults, AutoTakesAVulkanGpuWhenOpenClCannotBeSetUp) {
    const ScopedProperty openCl("sys.zeb.refocus.opencl", "/nonexistent/libOpenCL.so");
    const BlurChoice automatic{BlurDevice::kOpenClAny, true, true};
    {
        LogCapture log;
        std::unique_ptr<BlurEngine> engine = makeBlurEngine(automatic, 320, 240);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->name(), "cpu");
        EXPECT_EQ(log.count("Vulkan: no GPU device with compute (found " + cpuDeviceName() + ")"),
                  1)
            << log.dump();
    }
    layer::presentDevicesAsGpu(true);
    LogCapture log;
    std::unique_ptr<BlurEngine> engine = makeBlurEngine(automatic, 320, 240);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->name(), "vulkan:" + cpuDeviceName());
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag,
                        "OpenCL is unavailable (Can not load OpenCL library "
                        "/nonexistent/libOpenCL.so), using the Vulkan point blur on " +
                            cpuDeviceName()))
        << log.dump();
    cv::Mat result;
    EXPECT_EQ(engine->run(test::exposureImage({40, 30}), test::cocMap({40, 30}, {10, 10}),
                          test::apertureMasks(), 3, result),
              ZEB_OK);
}

}  // namespace
}  // namespace zeb
