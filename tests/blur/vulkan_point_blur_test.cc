// What is VulkanPointBlur's own, on the machine's Vulkan driver (lavapipe on the build machines)
// with the Khronos validation layer on: any message of the layer fails the test that raised it.
// The contract of every engine, and the loader's failures, run on it in point_blur_test.cc.
#include "blur/vulkan_point_blur.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>

#include "blur/point_blur.h"
#include "point_blur_reference.h"
#include "support/log_capture.h"
#include "support/mats.h"
#include "support/test_env.h"
#include "vulkan_test_env.h"

namespace zeb {
namespace {

using test::LogCapture;
using test::maxRelativeError;
using test::ScopedProperty;

constexpr char kTag[] = "zeb_libs";
constexpr bool kAnyDevice = false;
constexpr bool kGpuOnly = true;

class VulkanBlur : public test::VulkanValidated {
  protected:
    VulkanBlur() : m_validation("sys.zeb.refocus.vulkan.validation", "1") {}

    // An engine that failed init renders nothing but never crashes; R = 0 needs no device.
    static void expectRefusesToRender(VulkanPointBlur& blur, const LogCapture& log) {
        const cv::Mat source = test::exposureImage({40, 30});
        const cv::Mat coc = test::cocMap({40, 30}, {3, 3});
        cv::Mat result;
        EXPECT_NE(blur.run(source, coc, test::apertureMasks(), 3, result), ZEB_OK);
        EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, "PointBlur::run: Vulkan is not initialised"))
            << log.dump();
        EXPECT_TRUE(result.empty());
        EXPECT_EQ(blur.run(source, coc, test::apertureMasks(), 0, result), ZEB_OK);
        EXPECT_EQ(cv::norm(result, source, cv::NORM_INF), 0.0);
        EXPECT_FALSE(blur.fits(4, 2));
    }

  private:
    ScopedProperty m_validation;
};

TEST_F(VulkanBlur, InitNamesTheDeviceUnderTheValidationLayer) {
    LogCapture log;
    VulkanPointBlur blur;
    ASSERT_TRUE(blur.init(64, 48, kAnyDevice)) << blur.initFailure();
    EXPECT_FALSE(blur.deviceName().empty());
    EXPECT_EQ(blur.name(), "vulkan:" + blur.deviceName());
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag,
                        "Vulkan: validation layer VK_LAYER_KHRONOS_validation enabled"))
        << log.dump();
    EXPECT_TRUE(
        log.has(ANDROID_LOG_ERROR, kTag, "Vulkan point blur ready on " + blur.deviceName()));
    EXPECT_TRUE(blur.fits(2, 2));  // 12 * 32 * 32 = 4 * 64 * 48
    EXPECT_FALSE(blur.fits(3, 2));
    blur.release();
    EXPECT_FALSE(blur.ready());
}

// The shader is built on the engine's own thread after init has returned: an engine made again,
// released or destroyed meanwhile waits for that build first, and renders as any other.
TEST_F(VulkanBlur, InitAgainOrDestroyedWhileTheShaderBuilds) {
    { ASSERT_TRUE(VulkanPointBlur().init(64, 48, kAnyDevice)); }
    const cv::Mat source = test::exposureImage({40, 30});
    const cv::Mat coc = test::cocMap({40, 30}, {10, 10});
    VulkanPointBlur blur;
    ASSERT_TRUE(blur.init(64, 48, kAnyDevice)) << blur.initFailure();
    ASSERT_TRUE(blur.init(320, 240, kAnyDevice)) << blur.initFailure();
    cv::Mat result;
    ASSERT_EQ(blur.run(source, coc, test::apertureMasks(), 3, result), ZEB_OK);
    EXPECT_LT(
        maxRelativeError(result, test::referencePointBlur(source, coc, test::apertureMasks(), 3)),
        2e-4);
    ASSERT_TRUE(blur.init(320, 240, kAnyDevice));
    blur.release();
    EXPECT_FALSE(blur.ready());
}

TEST_F(VulkanBlur, MatchesOpenClOnTheAloeScene) {
    const cv::Size size(320, 240);
    const cv::Mat source = test::exposureImage(size);
    const cv::Mat coc = test::cocMap(size, cv::Point(185, 124));
    const std::vector<cv::Mat> masks = test::apertureMasks();
    VulkanPointBlur vulkan;
    PointBlur openCl;
    ASSERT_TRUE(vulkan.init(640, 480, kAnyDevice)) << vulkan.initFailure();
    ASSERT_TRUE(openCl.init(640, 480, true)) << openCl.initFailure();
    for (const int radius : {1, 3, 7}) {
        cv::Mat onVulkan;
        cv::Mat onOpenCl;
        ASSERT_EQ(vulkan.run(source, coc, masks, radius, onVulkan), ZEB_OK);
        ASSERT_EQ(openCl.run(source, coc, masks, radius, onOpenCl), ZEB_OK);
        EXPECT_LT(maxRelativeError(onVulkan, onOpenCl), 2e-4) << "R " << radius;
        // Where nothing is blurred, both give the source pixel itself.
        const cv::Mat sharp = coc == 0.0f;
        EXPECT_GT(cv::countNonZero(sharp), 100);
        cv::Mat differs;
        const cv::Mat channelDiffers = onVulkan != onOpenCl;
        cv::reduce(channelDiffers.reshape(1, size.area()), differs, 1, cv::REDUCE_MAX);
        EXPECT_EQ(cv::countNonZero(differs.reshape(1, size.height) & sharp), 0) << "R " << radius;
    }
}

// Only a GPU will do: a machine whose Vulkan devices are all CPU ones (lavapipe) has none.
TEST_F(VulkanBlur, GpuOnlyRefusesACpuDevice) {
    VulkanPointBlur any;
    ASSERT_TRUE(any.init(64, 48, kAnyDevice));
    if (any.deviceName().find("llvmpipe") == std::string::npos) {
        GTEST_SKIP() << "the first Vulkan device is " << any.deviceName();
    }
    LogCapture log;
    VulkanPointBlur blur;
    EXPECT_FALSE(blur.init(64, 48, kGpuOnly));
    EXPECT_EQ(blur.initFailure().rfind("Vulkan: no GPU device with compute (found llvmpipe", 0), 0u)
        << blur.initFailure();
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, blur.initFailure()));
    expectRefusesToRender(blur, log);
}

}  // namespace
}  // namespace zeb
