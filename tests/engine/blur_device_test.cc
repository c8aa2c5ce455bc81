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
};

class ChooseBlurDevice : public ::testing::TestWithParam<Choice> {};

TEST_P(ChooseBlurDevice, ArgumentThenPropertyThenHostDefault) {
    const Choice& choice = GetParam();
    test::ScopedProperty property("sys.zeb.refocus.device", choice.property);
    EXPECT_EQ(chooseBlurDevice(choice.argument), choice.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ChooseBlurDevice,
    ::testing::Values(Choice{"UnsetIsTheHostDefault", nullptr, "", BlurDevice::kAny},
                      Choice{"EmptyArgumentReadsTheProperty", "", "gpu", BlurDevice::kGpu},
                      Choice{"PropertyAny", nullptr, "any", BlurDevice::kAny},
                      Choice{"ArgumentOverridesTheProperty", "gpu", "any", BlurDevice::kGpu},
                      Choice{"PropertyCpu", nullptr, "cpu", BlurDevice::kCpu},
                      Choice{"PropertyAuto", nullptr, "auto", BlurDevice::kAuto},
                      Choice{"ArgumentCpu", "cpu", "gpu", BlurDevice::kCpu},
                      Choice{"UnknownValueIsGpu", nullptr, "GPU0", BlurDevice::kGpu}),
    [](const ::testing::TestParamInfo<Choice>& info) { return info.param.name; });

}  // namespace
}  // namespace zeb
