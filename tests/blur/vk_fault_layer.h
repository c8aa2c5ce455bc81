// A thin Vulkan library for tests: a shared library that the code under test loads in place of
// the platform's loader (property "sys.zeb.refocus.vulkan" = its path). Its vkGetInstanceProcAddr
// hands out its own version of every function that returns a VkResult, which forwards the call to
// the real loader (libvulkan.so.1, opened by the layer) unless a fault is armed for it; every
// other function is the real loader's. The layer records the names of those calls in order, so a
// test can fail each of them in turn. The test program links the layer for the functions below.
#pragma once

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <string>
#include <vector>

namespace zeb::test::vk_layer {

// Lets the `call`-th VkResult call from now on (1 = the next one) fail with `error` without
// reaching the driver. One fault at a time; it fires once.
void armFault(int call, VkResult error);

// Reports every physical device as an integrated GPU, so that a machine whose only Vulkan device
// is a CPU one (lavapipe) looks like a phone.
void presentDevicesAsGpu(bool on);

// Forgets the fault, the device disguise and the calls recorded.
void reset();

// Names of the VkResult calls since the last reset, in order ("vkCreateInstance", ...).
std::vector<std::string> calls();

}  // namespace zeb::test::vk_layer
