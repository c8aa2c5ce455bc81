#include "blur/vulkan_api.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "blur/vulkan_engine.h"
#include "utils/log.h"
#include "zeb/diagnostics.h"

namespace zeb {
namespace {

constexpr char kLibraryProperty[] = "sys.zeb.refocus.vulkan";
constexpr char kValidationProperty[] = "sys.zeb.refocus.vulkan.validation";

std::atomic<int> g_validationMessages{0};

// The loader's names: Android's system loader, the Khronos loader's soname elsewhere.
std::vector<std::string> candidates() {
#if defined(__ANDROID__)
    return {"libvulkan.so"};
#else
    return {"libvulkan.so.1", "libvulkan.so"};
#endif
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

bool missing(const char* function, std::string& failure) {
    failure = std::string("Can not find Vulkan function ") + function;
    ZEB_LOGE(kTagLibs, "%s", failure.c_str());
    return false;
}

}  // namespace

bool loadVulkan(VulkanApi& api, std::string& failure) {
    // Engines may start on several threads; each library is opened once.
    static std::mutex mutex;
    static std::map<std::string, PFN_vkGetInstanceProcAddr> loaded;

    char value[ZEB_PROPERTY_VALUE_MAX] = {0};
    getProperty(kLibraryProperty, "", value);
    const std::vector<std::string> names =
        value[0] != '\0' ? std::vector<std::string>{value} : candidates();

    PFN_vkGetInstanceProcAddr getProcAddr = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& name : names) {
            auto found = loaded.find(name);
            if (found != loaded.end()) {
                getProcAddr = found->second;
                break;
            }
            // Never closed: drivers keep threads and state that do not survive an unload.
            void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr) {
                ZEB_LOGD(kTagLibs, "dlopen %s: %s", name.c_str(), dlerror());
                continue;
            }
            getProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
                dlsym(library, "vkGetInstanceProcAddr"));
            if (getProcAddr == nullptr) {
                dlclose(library);
                failure = "Can not find Vulkan function vkGetInstanceProcAddr in " + name;
                ZEB_LOGE(kTagLibs, "%s", failure.c_str());
                return false;
            }
            loaded[name] = getProcAddr;
            break;
        }
    }
    if (getProcAddr == nullptr) {
        failure = "Can not load Vulkan library " + joined(names);
        ZEB_LOGE(kTagLibs, "%s", failure.c_str());
        return false;
    }

    api = VulkanApi();
    api.vkGetInstanceProcAddr = getProcAddr;
#define ZEB_VULKAN_RESOLVE(function)                                                      \
    api.function = reinterpret_cast<PFN_##function>(getProcAddr(nullptr, #function));     \
    if (api.function == nullptr) return missing(#function, failure);
    ZEB_VULKAN_GLOBAL_FUNCTIONS(ZEB_VULKAN_RESOLVE)
#undef ZEB_VULKAN_RESOLVE
    return true;
}

bool resolveInstance(VkInstance instance, bool debugUtils, VulkanApi& api, std::string& failure) {
#define ZEB_VULKAN_RESOLVE(function)                                                         \
    api.function = reinterpret_cast<PFN_##function>(api.vkGetInstanceProcAddr(instance, #function)); \
    if (api.function == nullptr) return missing(#function, failure);
    ZEB_VULKAN_INSTANCE_FUNCTIONS(ZEB_VULKAN_RESOLVE)
    if (debugUtils) {
        ZEB_VULKAN_DEBUG_FUNCTIONS(ZEB_VULKAN_RESOLVE)
    }
#undef ZEB_VULKAN_RESOLVE
    return true;
}

bool resolveDevice(VkDevice device, VulkanApi& api, std::string& failure) {
#define ZEB_VULKAN_RESOLVE(function)                                                         \
    api.function = reinterpret_cast<PFN_##function>(api.vkGetDeviceProcAddr(device, #function)); \
    if (api.function == nullptr) return missing(#function, failure);
    ZEB_VULKAN_DEVICE_FUNCTIONS(ZEB_VULKAN_RESOLVE)
#undef ZEB_VULKAN_RESOLVE
    return true;
}

std::string vulkanResultName(VkResult result) {
    switch (result) {
#define ZEB_VULKAN_RESULT(name) \
    case name:                  \
        return #name;
        ZEB_VULKAN_RESULT(VK_SUCCESS)
        ZEB_VULKAN_RESULT(VK_NOT_READY)
        ZEB_VULKAN_RESULT(VK_TIMEOUT)
        ZEB_VULKAN_RESULT(VK_INCOMPLETE)
        ZEB_VULKAN_RESULT(VK_ERROR_OUT_OF_HOST_MEMORY)
        ZEB_VULKAN_RESULT(VK_ERROR_OUT_OF_DEVICE_MEMORY)
        ZEB_VULKAN_RESULT(VK_ERROR_INITIALIZATION_FAILED)
        ZEB_VULKAN_RESULT(VK_ERROR_DEVICE_LOST)
        ZEB_VULKAN_RESULT(VK_ERROR_MEMORY_MAP_FAILED)
        ZEB_VULKAN_RESULT(VK_ERROR_LAYER_NOT_PRESENT)
        ZEB_VULKAN_RESULT(VK_ERROR_EXTENSION_NOT_PRESENT)
        ZEB_VULKAN_RESULT(VK_ERROR_FEATURE_NOT_PRESENT)
        ZEB_VULKAN_RESULT(VK_ERROR_INCOMPATIBLE_DRIVER)
        ZEB_VULKAN_RESULT(VK_ERROR_TOO_MANY_OBJECTS)
        ZEB_VULKAN_RESULT(VK_ERROR_FORMAT_NOT_SUPPORTED)
        ZEB_VULKAN_RESULT(VK_ERROR_FRAGMENTED_POOL)
        ZEB_VULKAN_RESULT(VK_ERROR_OUT_OF_POOL_MEMORY)
        ZEB_VULKAN_RESULT(VK_ERROR_INVALID_SHADER_NV)
#undef ZEB_VULKAN_RESULT
        default:
            return "VkResult " + std::to_string(static_cast<int>(result));
    }
}

bool vulkanValidationRequested() {
    char value[ZEB_PROPERTY_VALUE_MAX] = {0};
    getProperty(kValidationProperty, "", value);
    return std::strcmp(value, "1") == 0;
}

int vulkanValidationMessages() { return g_validationMessages.load(); }

VKAPI_ATTR VkBool32 VKAPI_CALL logValidationMessage(
    VkDebugUtilsMessageSeverityFlagBitsEXT /*severity*/, VkDebugUtilsMessageTypeFlagsEXT /*types*/,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void* /*user*/) {
    ++g_validationMessages;
    ZEB_LOGE(kTagLibs, "Vulkan validation: %s",
             data != nullptr && data->pMessage != nullptr ? data->pMessage : "(no text)");
    // The call that raised the message goes on as if validation were off.
    return VK_FALSE;
}

}  // namespace zeb
