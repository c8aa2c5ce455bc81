// The choice of point-blur engine: explicit argument, property, platform default.
#include "engine/blur_device.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace zeb {
namespace {

struct Choice {
    const char* name;
    const char* argument;
    const char* property;
    BlurDevice expected;
    bool cpuFallback = false;
    bool vulkanFallback = false;
};

class ChooseBlurDevice : public ::testing::TestWithParam<Choice> {};

TEST_P(ChooseBlurDevice, ArgumentThenPropertyThenHostDefault) {
    const Choice& choice = GetParam();
    test::ScopedProperty property("sys.zeb.refocus.device", choice.property);
    const BlurChoice chosen = chooseBlurDevice(choice.argument);
    EXPECT_EQ(chosen.device, choice.expected);
    EXPECT_EQ(chosen.cpuFallback, choice.cpuFallback);
    EXPECT_EQ(chosen.vulkanFallback, choice.vulkanFallback);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ChooseBlurDevice,
    ::testing::Values(
        Choice{"UnsetIsTheHostDefault", nullptr, "", BlurDevice::kOpenClAny, false},
        Choice{"EmptyArgumentReadsTheProperty", "", "gpu", BlurDevice::kOpenClGpu, false},
        Choice{"PropertyAny", nullptr, "any", BlurDevice::kOpenClAny, false},
        Choice{"ArgumentOverridesTheProperty", "gpu", "any", BlurDevice::kOpenClGpu, false},
        Choice{"PropertyCpu", nullptr, "cpu", BlurDevice::kCpu, false},
        Choice{"PropertyAuto", nullptr, "auto", BlurDevice::kOpenClAny, true, true},
        Choice{"PropertyVulkan", nullptr, "vulkan", BlurDevice::kVulkan, false},
        Choice{"ArgumentVulkan", "vulkan", "cpu", BlurDevice::kVulkan, false},
        Choice{"ArgumentCpu", "cpu", "gpu", BlurDevice::kCpu, false},
        Choice{"UnknownValueIsGpu", nullptr, "GPU0", BlurDevice::kOpenClGpu, false}),
    [](const ::testing::TestParamInfo<Choice>& info) { return info.param.name; });

}  // namespace
}  // namespace zeb
