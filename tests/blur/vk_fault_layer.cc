#include "vk_fault_layer.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace zeb::test::vk_layer {
namespace {

struct State {
    int countdown = 0;
    VkResult error = VK_SUCCESS;
    bool devicesAsGpu = false;
    std::vector<std::string> calls;
    // Real entry points the loader handed out for an instance or a device (extensions).
    std::map<std::string, PFN_vkVoidFunction> resolved;
};

std::mutex g_mutex;

State& state() {
    static State s;
    return s;
}

// Records the call and says whether it is the one to fail, with which error.
bool fails(const char* function, VkResult& error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = state();
    s.calls.emplace_back(function);
    if (s.countdown == 0 || --s.countdown != 0) return false;
    error = s.error;
    return true;
}

// The driver's loader, opened on its own so that its definitions, not this layer's, are found.
void* realLoader() {
    static void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    return library;
}

PFN_vkGetInstanceProcAddr realGetInstanceProcAddr() {
    static const auto real = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
        realLoader() != nullptr ? dlsym(realLoader(), "vkGetInstanceProcAddr") : nullptr);
    if (real == nullptr) {
        std::fprintf(stderr, "Vulkan layer: no real loader\n");
        std::abort();
    }
    return real;
}

// The loader's own export where it has one (the core functions, which dispatch on their first
// argument), else what it handed out for the function.
PFN_vkVoidFunction realFunction(const char* name) {
    if (void* symbol = dlsym(realLoader(), name)) return reinterpret_cast<PFN_vkVoidFunction>(symbol);
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = state().resolved.find(name);
    if (found == state().resolved.end()) {
        std::fprintf(stderr, "Vulkan layer: no real %s\n", name);
        std::abort();
    }
    return found->second;
}

template <typename Tag, typename Function>
struct Faulty;

template <typename Tag, typename... Args>
struct Faulty<Tag, VkResult(VKAPI_PTR*)(Args...)> {
    static VkResult VKAPI_CALL call(Args... args) {
        VkResult error = VK_SUCCESS;
        if (fails(Tag::name, error)) return error;
        using Real = VkResult(VKAPI_PTR*)(Args...);
        return reinterpret_cast<Real>(realFunction(Tag::name))(args...);
    }
};

#define ZEB_VK_FAULTY_FUNCTIONS(X)          \
    X(vkCreateInstance)                     \
    X(vkEnumerateInstanceLayerProperties)   \
    X(vkEnumerateInstanceExtensionProperties) \
    X(vkCreateDebugUtilsMessengerEXT)       \
    X(vkEnumeratePhysicalDevices)           \
    X(vkCreateDevice)                       \
    X(vkCreateBuffer)                       \
    X(vkAllocateMemory)                     \
    X(vkBindBufferMemory)                   \
    X(vkMapMemory)                          \
    X(vkCreateDescriptorSetLayout)          \
    X(vkCreatePipelineLayout)               \
    X(vkCreateShaderModule)                 \
    X(vkCreateComputePipelines)             \
    X(vkCreateDescriptorPool)               \
    X(vkAllocateDescriptorSets)             \
    X(vkCreateCommandPool)                  \
    X(vkAllocateCommandBuffers)             \
    X(vkResetCommandPool)                   \
    X(vkBeginCommandBuffer)                 \
    X(vkEndCommandBuffer)                   \
    X(vkCreateFence)                        \
    X(vkResetFences)                        \
    X(vkWaitForFences)                      \
    X(vkQueueSubmit)                        \
    X(vkDeviceWaitIdle)

#define ZEB_VK_TAG(function)                             \
    struct Tag_##function {                              \
        static constexpr const char* name = #function;   \
    };
ZEB_VK_FAULTY_FUNCTIONS(ZEB_VK_TAG)
#undef ZEB_VK_TAG

PFN_vkVoidFunction VKAPI_CALL getDeviceProcAddr(VkDevice device, const char* name);

void VKAPI_CALL getPhysicalDeviceProperties(VkPhysicalDevice device,
                                            VkPhysicalDeviceProperties* properties) {
    reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
        realFunction("vkGetPhysicalDeviceProperties"))(device, properties);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (state().devicesAsGpu) properties->deviceType = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
}

// This layer's version of `name`, null for a function it leaves to the loader.
PFN_vkVoidFunction faulty(const char* name) {
#define ZEB_VK_MATCH(function)                                                       \
    if (std::strcmp(name, #function) == 0) {                                         \
        return reinterpret_cast<PFN_vkVoidFunction>(                                 \
            &Faulty<Tag_##function, PFN_##function>::call);                          \
    }
    ZEB_VK_FAULTY_FUNCTIONS(ZEB_VK_MATCH)
#undef ZEB_VK_MATCH
    if (std::strcmp(name, "vkGetPhysicalDeviceProperties") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&getPhysicalDeviceProperties);
    }
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&getDeviceProcAddr);
    }
    return nullptr;
}

void remember(const char* name, PFN_vkVoidFunction real) {
    if (real == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    state().resolved[name] = real;
}

PFN_vkVoidFunction VKAPI_CALL getDeviceProcAddr(VkDevice device, const char* name) {
    static const auto real =
        reinterpret_cast<PFN_vkGetDeviceProcAddr>(dlsym(realLoader(), "vkGetDeviceProcAddr"));
    PFN_vkVoidFunction function = real(device, name);
    if (function == nullptr) return nullptr;
    remember(name, function);
    PFN_vkVoidFunction own = faulty(name);
    return own != nullptr ? own : function;
}

}  // namespace

void armFault(int call, VkResult error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    state().countdown = call;
    state().error = error;
}

void presentDevicesAsGpu(bool on) {
    std::lock_guard<std::mutex> lock(g_mutex);
    state().devicesAsGpu = on;
}

void reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    state().devicesAsGpu = false;
    state().countdown = 0;
    state().error = VK_SUCCESS;
    state().calls.clear();
}

std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return state().calls;
}

}  // namespace zeb::test::vk_layer

// The one function the library looks up in its Vulkan library.
extern "C" VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance,
                                                                           const char* name) {
    using namespace zeb::test::vk_layer;
    PFN_vkVoidFunction function = realGetInstanceProcAddr()(instance, name);
    if (function == nullptr) return nullptr;
    remember(name, function);
    PFN_vkVoidFunction own = faulty(name);
    return own != nullptr ? own : function;
}
