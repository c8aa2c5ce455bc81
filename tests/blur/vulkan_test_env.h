// Vulkan tests run with the Khronos validation layer: a fixture that fails the test when the layer
// reported anything while it ran.
#pragma once

#include <gtest/gtest.h>

#include "blur/vulkan_engine.h"

namespace zeb::test {

class VulkanValidated : public ::testing::Test {
  protected:
    void SetUp() override { m_messages = vulkanValidationMessages(); }
    void TearDown() override {
        EXPECT_EQ(vulkanValidationMessages(), m_messages)
            << "the validation layer reported (lines \"Vulkan validation: ...\" above)";
    }

  private:
    int m_messages = 0;
};

}  // namespace zeb::test
