#include "blur/vulkan_point_blur.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "blur/blur_frame.h"
#include "blur/blur_inputs.h"
#include "blur/mask_table.h"
#include "blur/pipeline_cache_header.h"
#include "blur/vulkan_engine.h"
#include "utils/log.h"
#include "utils/signal_handlers.h"
#include "zeb/diagnostics.h"
#include "zeb/limits.h"

// SPIR-V of blur_kl.comp, compiled, checked and embedded by the build.
extern const uint32_t g_blurShaderSpirv[];
extern const size_t g_blurShaderSpirvWords;

namespace zeb {
namespace {

constexpr char kValidationLayer[] = "VK_LAYER_KHRONOS_validation";
// Pixels of a work group (blur_kl.comp's GROUP_W x GROUP_H) and the reach of its tile: the
// largest window radius, one above the largest blur radius. 32 x 24 tile pixels of 20 bytes, a
// word of sharp bits per tile row, the group's count of guarded pixels and its 11 similarity
// weights stay within the 16 KiB of shared memory that every Vulkan device offers.
constexpr int kGroupWidth = 16;
constexpr int kGroupHeight = 8;
constexpr int kTileReach = kMaxBlurRadius + 1;
constexpr uint32_t kTileBytes =
    (kGroupWidth + 2 * kTileReach) * (kGroupHeight + 2 * kTileReach) * (4 * sizeof(float) + 4) +
    (kGroupHeight + 2 * kTileReach) * 4 + 4 + 11 * 4;
static_assert(kTileBytes <= 16384, "the tile fits the shared memory of every device");
static_assert(kTileReach <= kBlurFrame, "interior windows stay inside the frame");
static_assert(kGroupWidth + 2 * kTileReach <= 32, "a tile row's sharp bits fit one word");

// The shader's push constants.
struct DispatchParams {
    int32_t width;
    int32_t height;
    int32_t maxBlurRadius;
};

// What the shader is specialised with, by constant id.
struct Specialisation {
    int32_t groupWidth = kGroupWidth;
    int32_t groupHeight = kGroupHeight;
    int32_t border = kBlurFrame;
    int32_t maskLength = kMaskRowLength;
    int32_t reach = kTileReach;
};

// The key of the pipeline cache file: the device, its driver and the shader with its constants.
ProgramKey pipelineKey(const VkPhysicalDeviceProperties& p) {
    char driver[160];
    std::snprintf(driver, sizeof driver,
                  "Vulkan %u.%u.%u, driver 0x%08x, vendor 0x%04x, device 0x%04x",
                  VK_API_VERSION_MAJOR(p.apiVersion), VK_API_VERSION_MINOR(p.apiVersion),
                  VK_API_VERSION_PATCH(p.apiVersion), p.driverVersion, p.vendorID, p.deviceID);
    const Specialisation constants;
    ProgramKey key;
    key.device = p.deviceName;
    key.driver = driver;
    key.kernel = layeredShaderHash(hashBytes(
        &constants, sizeof constants,
        hashBytes(g_blurShaderSpirv, g_blurShaderSpirvWords * sizeof(uint32_t))));
    return key;
}

// The device's own pipeline cache header fields, against which a stored cache is checked.
PipelineCacheOwner pipelineCacheOwner(const VkPhysicalDeviceProperties& p) {
    static_assert(VK_UUID_SIZE == sizeof(PipelineCacheOwner::uuid));
    static_assert(VK_PIPELINE_CACHE_HEADER_VERSION_ONE == kPipelineCacheHeaderVersionOne);
    PipelineCacheOwner owner;
    owner.vendorId = p.vendorID;
    owner.deviceId = p.deviceID;
    std::memcpy(owner.uuid.data(), p.pipelineCacheUUID, VK_UUID_SIZE);
    return owner;
}

// Where the layered passes run: "device" and "host" in the property force it; else a GPU
// gathers them, and a CPU device (lavapipe) leaves them to the host's passes, which are faster
// there.
bool layeredPassesOnDevice(VkPhysicalDeviceType type) {
    char value[ZEB_PROPERTY_VALUE_MAX] = {0};
    getProperty("sys.zeb.refocus.vulkan.layered", "", value);
    if (std::strcmp(value, "device") == 0) return true;
    if (std::strcmp(value, "host") == 0) return false;
    return type != VK_PHYSICAL_DEVICE_TYPE_CPU;
}

uint32_t groups(int pixels, int side) {
    return static_cast<uint32_t>((std::max(pixels, 1) + side - 1) / side);
}

// Lower rank first: a GPU of the phone's own kind, a virtual one, then any device.
int deviceRank(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return 0;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return 1;
        default:
            return 2;
    }
}

// Host-visible, coherent memory for a buffer the host writes or reads in place, of the `preferred`
// kind where the device has it; -1 when there is none.
int memoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t allowed,
               VkMemoryPropertyFlags preferred) {
    const VkMemoryPropertyFlags required =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    int fallback = -1;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        const VkMemoryPropertyFlags flags = memory.memoryTypes[i].propertyFlags;
        if ((allowed & (1u << i)) == 0 || (flags & required) != required) continue;
        if ((flags & preferred) == preferred) return static_cast<int>(i);
        if (fallback < 0) fallback = static_cast<int>(i);
    }
    return fallback;
}

bool hasLayer(const std::vector<VkLayerProperties>& layers, const char* name) {
    return std::any_of(layers.begin(), layers.end(), [&](const VkLayerProperties& layer) {
        return std::strcmp(layer.layerName, name) == 0;
    });
}

bool hasExtension(const std::vector<VkExtensionProperties>& extensions, const char* name) {
    return std::any_of(extensions.begin(), extensions.end(), [&](const VkExtensionProperties& e) {
        return std::strcmp(e.extensionName, name) == 0;
    });
}

VkDebugUtilsMessengerCreateInfoEXT messengerInfo() {
    VkDebugUtilsMessengerCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    info.pfnUserCallback = logValidationMessage;
    return info;
}

// A header on `bytes` of mapped memory; null when the image would not fit them.
cv::Mat mappedView(const VulkanBuffer& buffer, cv::Size size, int type) {
    if (uint64_t(size.area()) * CV_ELEM_SIZE(type) > buffer.bytes) return cv::Mat();
    return cv::Mat(size, type, buffer.mapped);
}

}  // namespace

VulkanPointBlur::~VulkanPointBlur() { release(); }

void VulkanPointBlur::release() {
    // Nothing of the device may still be running when its objects go; a failed warm-up has
    // logged its lines already.
    if (m_warmUp.joinable()) m_warmUp.join();
    m_warmedUp = true;
    if (m_device && m_vk.vkDeviceWaitIdle != nullptr) {
        const VkResult idle = m_vk.vkDeviceWaitIdle(m_device.get());
        if (idle != VK_SUCCESS) {
            ZEB_LOGE(kTagLibs, "Vulkan: vkDeviceWaitIdle failed: %s",
                     vulkanResultName(idle).c_str());
        }
    }
    m_layered = Layered();
    m_layeredOnDevice = false;
    m_fence.reset();
    m_commands = VK_NULL_HANDLE;
    m_commandPool.reset();
    m_descriptorSet = VK_NULL_HANDLE;
    m_descriptorPool.reset();
    m_pipeline.reset();
    m_pipelineCache.reset();
    m_pipelineLayout.reset();
    m_setLayout.reset();
    for (VulkanBuffer* buffer :
         {&m_coc_mem, &m_mask_mem, &m_refocus_mem, &m_source_mem, &m_radius_mem}) {
        *buffer = VulkanBuffer();
    }
    m_queue = VK_NULL_HANDLE;
    m_device.reset();
    m_messenger.reset();
    m_instance.reset();
    m_vk = VulkanApi();
    m_mask_mat.release();
    m_committedPixels = 0;
    m_bufferPixels = 0;
    m_sizedForScene = false;
    setCapacity(0, 0);
    m_ready = false;
    m_lost = false;
    m_deviceName.clear();
}

bool VulkanPointBlur::check(VkResult result, const char* call) {
    if (result == VK_SUCCESS) return true;
    const std::string line =
        std::string("Vulkan: ") + call + " failed: " + vulkanResultName(result);
    ZEB_LOGE(kTagLibs, "%s", line.c_str());
    if (!m_ready) m_failure = line;  // a step of init
    // The objects go once the failing operation has unwound (dropLostDevice).
    if (result == VK_ERROR_DEVICE_LOST) m_lost = true;
    return false;
}

bool VulkanPointBlur::dropLostDevice() {
    if (!m_lost || !m_device) return false;
    // Nothing is kept across a lost device: every object goes, and renders are refused.
    ZEB_LOGE(kTagLibs, "Vulkan: the device %s was lost, its objects are released",
             m_deviceName.c_str());
    release();
    m_lost = true;
    return false;
}

bool VulkanPointBlur::failInit(const std::string& line) {
    ZEB_LOGE(kTagLibs, "%s", line.c_str());
    m_failure = line;
    return false;
}

bool VulkanPointBlur::createInstance() {
    std::vector<const char*> layers;
    std::vector<const char*> extensions;
    bool debugUtils = false;
    if (vulkanValidationRequested()) {
        uint32_t count = 0;
        if (!check(m_vk.vkEnumerateInstanceLayerProperties(&count, nullptr),
                   "vkEnumerateInstanceLayerProperties")) {
            return false;
        }
        std::vector<VkLayerProperties> available(count);
        if (!check(m_vk.vkEnumerateInstanceLayerProperties(&count, available.data()),
                   "vkEnumerateInstanceLayerProperties")) {
            return false;
        }
        available.resize(count);
        if (hasLayer(available, kValidationLayer)) {
            layers.push_back(kValidationLayer);
            ZEB_LOGE(kTagLibs, "Vulkan: validation layer %s enabled", kValidationLayer);
        } else {
            ZEB_LOGE(kTagLibs, "Vulkan: validation layer %s is not installed", kValidationLayer);
        }
        count = 0;
        if (!check(m_vk.vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr),
                   "vkEnumerateInstanceExtensionProperties")) {
            return false;
        }
        std::vector<VkExtensionProperties> instanceExtensions(count);
        if (!check(m_vk.vkEnumerateInstanceExtensionProperties(nullptr, &count,
                                                               instanceExtensions.data()),
                   "vkEnumerateInstanceExtensionProperties")) {
            return false;
        }
        instanceExtensions.resize(count);
        debugUtils = hasExtension(instanceExtensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        if (debugUtils) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }

    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "zebrefocus";
    application.pEngineName = "zebrefocus";
    application.apiVersion = VK_API_VERSION_1_0;
    // With validation, the messenger in the chain also reports on the instance's own creation
    // and destruction.
    const VkDebugUtilsMessengerCreateInfoEXT messenger = messengerInfo();
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pNext = debugUtils ? &messenger : nullptr;
    info.pApplicationInfo = &application;
    info.enabledLayerCount = static_cast<uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    VkInstance instance = VK_NULL_HANDLE;
    if (!check(m_vk.vkCreateInstance(&info, nullptr, &instance), "vkCreateInstance")) return false;
    // vkDestroyInstance is resolved next; the holder takes the instance at once all the same.
    PFN_vkDestroyInstance destroy = reinterpret_cast<PFN_vkDestroyInstance>(
        m_vk.vkGetInstanceProcAddr(instance, "vkDestroyInstance"));
    m_instance = VulkanInstance(instance, destroy);
    std::string failure;
    if (destroy == nullptr || !resolveInstance(instance, debugUtils, m_vk, failure)) {
        m_failure = destroy == nullptr ? "Can not find Vulkan function vkDestroyInstance" : failure;
        return false;
    }
    if (debugUtils) {
        VkDebugUtilsMessengerEXT handle = VK_NULL_HANDLE;
        if (!check(m_vk.vkCreateDebugUtilsMessengerEXT(instance, &messenger, nullptr, &handle),
                   "vkCreateDebugUtilsMessengerEXT")) {
            return false;
        }
        m_messenger = VulkanMessenger(instance, handle, m_vk.vkDestroyDebugUtilsMessengerEXT);
    }
    return true;
}

bool VulkanPointBlur::chooseDevice(bool gpuOnly, VkPhysicalDevice& physical, uint32_t& family) {
    uint32_t count = 0;
    if (!check(m_vk.vkEnumeratePhysicalDevices(m_instance.get(), &count, nullptr),
               "vkEnumeratePhysicalDevices")) {
        return false;
    }
    std::vector<VkPhysicalDevice> devices(count);
    const VkResult listed =
        m_vk.vkEnumeratePhysicalDevices(m_instance.get(), &count, devices.data());
    if (listed != VK_INCOMPLETE && !check(listed, "vkEnumeratePhysicalDevices")) return false;
    devices.resize(count);

    int bestRank = 3;
    std::string skipped;
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties{};
        m_vk.vkGetPhysicalDeviceProperties(device, &properties);
        const int rank = deviceRank(properties.deviceType);
        if (rank >= bestRank || (gpuOnly && rank > 1)) {
            skipped += std::string(skipped.empty() ? "" : ", ") + properties.deviceName;
            continue;
        }
        const VkPhysicalDeviceLimits& limits = properties.limits;
        if (limits.maxComputeWorkGroupSize[0] < uint32_t(kGroupWidth) ||
            limits.maxComputeWorkGroupSize[1] < uint32_t(kGroupHeight) ||
            limits.maxComputeWorkGroupInvocations < uint32_t(kGroupWidth * kGroupHeight) ||
            limits.maxComputeSharedMemorySize < kTileBytes) {
            skipped += std::string(skipped.empty() ? "" : ", ") + properties.deviceName;
            continue;
        }
        uint32_t familyCount = 0;
        m_vk.vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        m_vk.vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, families.data());
        for (uint32_t i = 0; i < familyCount; ++i) {
            if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0 &&
                families[i].queueCount > 0) {
                physical = device;
                family = i;
                bestRank = rank;
                m_deviceName = properties.deviceName;
                break;
            }
        }
    }
    if (bestRank == 3) {
        if (devices.empty()) return failInit("Vulkan: no physical device");
        return failInit(std::string(gpuOnly ? "Vulkan: no GPU device with compute (found "
                                            : "Vulkan: no device with compute (found ") +
                        skipped + ")");
    }
    return true;
}

bool VulkanPointBlur::createDevice(VkPhysicalDevice physical, uint32_t family) {
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = family;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    VkDevice device = VK_NULL_HANDLE;
    if (!check(m_vk.vkCreateDevice(physical, &info, nullptr, &device), "vkCreateDevice")) {
        return false;
    }
    PFN_vkDestroyDevice destroy =
        reinterpret_cast<PFN_vkDestroyDevice>(m_vk.vkGetDeviceProcAddr(device, "vkDestroyDevice"));
    m_device = VulkanDevice(device, destroy);
    std::string failure;
    if (destroy == nullptr || !resolveDevice(device, m_vk, failure)) {
        m_failure = destroy == nullptr ? "Can not find Vulkan function vkDestroyDevice" : failure;
        return false;
    }
    m_vk.vkGetDeviceQueue(device, family, 0, &m_queue);
    m_vk.vkGetPhysicalDeviceMemoryProperties(physical, &m_memory);
    return true;
}

bool VulkanPointBlur::createBuffer(VulkanBuffer& buffer, VkDeviceSize bytes, bool readBack,
                                   const char* name) {
    const VkDevice device = m_device.get();
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = bytes;
    info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer handle = VK_NULL_HANDLE;
    if (!check(m_vk.vkCreateBuffer(device, &info, nullptr, &handle), "vkCreateBuffer")) {
        return failInit(std::string("Can not create ") + name);
    }
    buffer.buffer = VulkanDeviceChild<VkBuffer>(device, handle, m_vk.vkDestroyBuffer);

    VkMemoryRequirements needs{};
    m_vk.vkGetBufferMemoryRequirements(device, handle, &needs);
    // The host writes the inputs and reads the result in place: memory the device reads fast
    // for the inputs, memory the host reads fast for the result, host-visible either way (all of
    // a phone's memory is).
    const int type = memoryType(
        m_memory, needs.memoryTypeBits,
        readBack ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0) {
        return failInit(std::string("Vulkan: no host-visible memory for ") + name);
    }
    VkMemoryAllocateInfo allocation{};
    allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocation.allocationSize = needs.size;
    allocation.memoryTypeIndex = static_cast<uint32_t>(type);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (!check(m_vk.vkAllocateMemory(device, &allocation, nullptr, &memory), "vkAllocateMemory")) {
        return failInit(std::string("Can not create ") + name);
    }
    buffer.memory = VulkanDeviceChild<VkDeviceMemory>(device, memory, m_vk.vkFreeMemory);
    if (!check(m_vk.vkBindBufferMemory(device, handle, memory, 0), "vkBindBufferMemory") ||
        !check(m_vk.vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &buffer.mapped),
               "vkMapMemory")) {
        return failInit(std::string("Can not create ") + name);
    }
    buffer.bytes = bytes;
    return true;
}

bool VulkanPointBlur::createPipeline(ProgramCache& cache,
                                     const VkPhysicalDeviceProperties& properties) {
    const VkDevice device = m_device.get();
    if (cache.enabled()) {
        std::vector<uint8_t> initial;
        std::string why;
        if (cache.load(initial) && !pipelineCacheHeaderFits(initial.data(), initial.size(),
                                                            pipelineCacheOwner(properties), why)) {
            cache.refuse(why);
            initial.clear();
        }
        VkPipelineCacheCreateInfo cacheInfo{};
        cacheInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
        cacheInfo.initialDataSize = initial.size();
        cacheInfo.pInitialData = initial.data();
        VkPipelineCache made = VK_NULL_HANDLE;
        VkResult result = m_vk.vkCreatePipelineCache(device, &cacheInfo, nullptr, &made);
        if (result != VK_SUCCESS && !initial.empty()) {
            cache.refuse("vkCreatePipelineCache: " + vulkanResultName(result));
            cacheInfo.initialDataSize = 0;
            cacheInfo.pInitialData = nullptr;
            result = m_vk.vkCreatePipelineCache(device, &cacheInfo, nullptr, &made);
        }
        // Without a pipeline cache the pipeline is made as with no folder.
        if (result == VK_SUCCESS) {
            m_pipelineCache =
                VulkanDeviceChild<VkPipelineCache>(device, made, m_vk.vkDestroyPipelineCache);
        }
    }
    const Specialisation constants;
    ComputePipeline made;
    static_assert(sizeof(constants) == 5 * sizeof(int32_t));
    if (!createComputePipeline(g_blurShaderSpirv, g_blurShaderSpirvWords, 5, sizeof(DispatchParams),
                               &constants, 5, made)) {
        return false;
    }
    m_setLayout = std::move(made.setLayout);
    m_pipelineLayout = std::move(made.pipelineLayout);
    m_pipeline = std::move(made.pipeline);
    m_descriptorPool = std::move(made.pool);
    m_descriptorSet = made.set;
    writeDescriptors();
    return true;
}

bool VulkanPointBlur::createComputePipeline(const uint32_t* code, size_t words, uint32_t bindings,
                                            uint32_t pushBytes, const void* constants,
                                            uint32_t constantCount, ComputePipeline& made) {
    const VkDevice device = m_device.get();
    std::vector<VkDescriptorSetLayoutBinding> slots(bindings);
    for (uint32_t i = 0; i < bindings; ++i) {
        slots[i].binding = i;
        slots[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        slots[i].descriptorCount = 1;
        slots[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo setInfo{};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setInfo.bindingCount = bindings;
    setInfo.pBindings = slots.data();
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    if (!check(m_vk.vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout),
               "vkCreateDescriptorSetLayout")) {
        return false;
    }
    made.setLayout = VulkanDeviceChild<VkDescriptorSetLayout>(device, setLayout,
                                                              m_vk.vkDestroyDescriptorSetLayout);

    VkPushConstantRange pushRange{};
    pushRange.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    pushRange.size = pushBytes;
    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &setLayout;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &pushRange;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    if (!check(m_vk.vkCreatePipelineLayout(device, &layoutInfo, nullptr, &pipelineLayout),
               "vkCreatePipelineLayout")) {
        return false;
    }
    made.pipelineLayout =
        VulkanDeviceChild<VkPipelineLayout>(device, pipelineLayout, m_vk.vkDestroyPipelineLayout);

    VkShaderModuleCreateInfo moduleInfo{};
    moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    moduleInfo.codeSize = words * sizeof(uint32_t);
    moduleInfo.pCode = code;
    VkShaderModule module = VK_NULL_HANDLE;
    if (!check(m_vk.vkCreateShaderModule(device, &moduleInfo, nullptr, &module),
               "vkCreateShaderModule")) {
        return false;
    }
    // Needed only until the pipeline is made.
    const VulkanDeviceChild<VkShaderModule> shader(device, module, m_vk.vkDestroyShaderModule);
    std::vector<VkSpecializationMapEntry> entries(constantCount);
    for (uint32_t i = 0; i < constantCount; ++i) {
        entries[i].constantID = i;
        entries[i].offset = i * 4;
        entries[i].size = 4;
    }
    VkSpecializationInfo specialisation{};
    specialisation.mapEntryCount = constantCount;
    specialisation.pMapEntries = entries.data();
    specialisation.dataSize = constantCount * 4;
    specialisation.pData = constants;
    VkComputePipelineCreateInfo pipelineInfo{};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = module;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.stage.pSpecializationInfo = &specialisation;
    pipelineInfo.layout = pipelineLayout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (!check(m_vk.vkCreateComputePipelines(device, m_pipelineCache.get(), 1, &pipelineInfo,
                                             nullptr, &pipeline),
               "vkCreateComputePipelines")) {
        return false;
    }
    made.pipeline = VulkanDeviceChild<VkPipeline>(device, pipeline, m_vk.vkDestroyPipeline);

    VkDescriptorPoolSize poolSize{};
    poolSize.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    poolSize.descriptorCount = bindings;
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (!check(m_vk.vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool),
               "vkCreateDescriptorPool")) {
        return false;
    }
    made.pool = VulkanDeviceChild<VkDescriptorPool>(device, pool, m_vk.vkDestroyDescriptorPool);
    VkDescriptorSetAllocateInfo setAllocation{};
    setAllocation.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    setAllocation.descriptorPool = pool;
    setAllocation.descriptorSetCount = 1;
    setAllocation.pSetLayouts = &setLayout;
    if (!check(m_vk.vkAllocateDescriptorSets(device, &setAllocation, &made.set),
               "vkAllocateDescriptorSets")) {
        made.set = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanPointBlur::createImageBuffers(uint64_t framedPixels) {
    const VkDeviceSize imageBytes = 3 * sizeof(float) * framedPixels;
    const bool made =
        createBuffer(m_radius_mem, (framedPixels + 3) / 4 * 4, false, "m_radius_mem") &&
        createBuffer(m_source_mem, imageBytes, false, "m_source_mem") &&
        createBuffer(m_refocus_mem, imageBytes, true, "m_refocus_mem");
    if (!made) return false;
    if (!m_mask_mem.buffer &&
        !createBuffer(m_mask_mem, VkDeviceSize(kMaskRows) * kMaskRowLength * 4, false,
                      "m_mask_mem")) {
        return false;
    }
    if (!createBuffer(m_coc_mem, sizeof(float) * framedPixels, false, "m_coc_mem")) return false;
    m_bufferPixels = framedPixels;
    return true;
}

bool VulkanPointBlur::fitBuffers(cv::Size framed) {
    const uint64_t pixels = uint64_t(framed.area());
    // The buffers of the capacity go at the first scene; later ones only grow them. The last
    // dispatch has finished (its fence was waited for), so nothing reads them any more.
    if (m_sizedForScene && pixels <= m_bufferPixels) return true;
    for (VulkanBuffer* buffer : {&m_coc_mem, &m_refocus_mem, &m_source_mem, &m_radius_mem}) {
        *buffer = VulkanBuffer();
    }
    m_bufferPixels = 0;
    m_committedPixels = 0;
    m_sizedForScene = true;
    if (!createImageBuffers(std::max<uint64_t>(pixels, 4))) {
        ZEB_LOGE(kTagLibs, "Can not make the device buffers for %d x %d framed pixels",
                 framed.width, framed.height);
        for (VulkanBuffer* buffer : {&m_coc_mem, &m_refocus_mem, &m_source_mem, &m_radius_mem}) {
            *buffer = VulkanBuffer();
        }
        m_bufferPixels = 0;
        return false;
    }
    writeDescriptors();
    return true;
}

void VulkanPointBlur::writeDescriptors() {
    // In the shader's binding order.
    const VulkanBuffer* buffers[5] = {&m_radius_mem, &m_source_mem, &m_refocus_mem, &m_mask_mem,
                                      &m_coc_mem};
    bindBuffers(m_descriptorSet, buffers, 5);
}

void VulkanPointBlur::bindBuffers(VkDescriptorSet set, const VulkanBuffer* const* buffers,
                                  uint32_t count) {
    std::vector<VkDescriptorBufferInfo> infos(count);
    std::vector<VkWriteDescriptorSet> writes(count);
    for (uint32_t i = 0; i < count; ++i) {
        infos[i] = VkDescriptorBufferInfo{};
        infos[i].buffer = buffers[i]->buffer.get();
        infos[i].range = VK_WHOLE_SIZE;
        writes[i] = VkWriteDescriptorSet{};
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
    }
    m_vk.vkUpdateDescriptorSets(m_device.get(), count, writes.data(), 0, nullptr);
}

bool VulkanPointBlur::createCommands(uint32_t family) {
    const VkDevice device = m_device.get();
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = family;
    VkCommandPool pool = VK_NULL_HANDLE;
    if (!check(m_vk.vkCreateCommandPool(device, &poolInfo, nullptr, &pool),
               "vkCreateCommandPool")) {
        return false;
    }
    m_commandPool = VulkanDeviceChild<VkCommandPool>(device, pool, m_vk.vkDestroyCommandPool);
    VkCommandBufferAllocateInfo allocation{};
    allocation.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocation.commandPool = pool;
    allocation.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocation.commandBufferCount = 1;
    if (!check(m_vk.vkAllocateCommandBuffers(device, &allocation, &m_commands),
               "vkAllocateCommandBuffers")) {
        m_commands = VK_NULL_HANDLE;
        return false;
    }
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    if (!check(m_vk.vkCreateFence(device, &fenceInfo, nullptr, &fence), "vkCreateFence")) {
        return false;
    }
    m_fence = VulkanDeviceChild<VkFence>(device, fence, m_vk.vkDestroyFence);
    return true;
}

std::vector<uint8_t> VulkanPointBlur::pipelineCacheData() const {
    if (!m_pipelineCache) return {};
    size_t size = 0;
    const VkDevice device = m_device.get();
    if (m_vk.vkGetPipelineCacheData(device, m_pipelineCache.get(), &size, nullptr) != VK_SUCCESS ||
        size == 0) {
        return {};
    }
    std::vector<uint8_t> data(size);
    if (m_vk.vkGetPipelineCacheData(device, m_pipelineCache.get(), &size, data.data()) !=
        VK_SUCCESS) {
        return {};
    }
    data.resize(size);
    return data;
}

bool VulkanPointBlur::init(int width, int height, bool gpuOnly, const std::string& cacheDir) {
    // An LLVM-based driver (lavapipe) compiles the shader in here.
    const KeptSignalHandlers keep;
    release();
    m_failure.clear();
    if (!loadVulkan(m_vk, m_failure)) return false;

    // Each buffer holds the largest framed working image the capacity rule admits.
    const uint64_t framedPixels =
        std::max<uint64_t>(uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) / 3, 4);
    const VkDeviceSize imageBytes = 3 * sizeof(float) * framedPixels;

    VkPhysicalDevice physical = VK_NULL_HANDLE;
    uint32_t family = 0;
    if (!createInstance() || !chooseDevice(gpuOnly, physical, family)) {
        release();
        return false;
    }
    VkPhysicalDeviceProperties properties{};
    m_vk.vkGetPhysicalDeviceProperties(physical, &properties);
    if (imageBytes > properties.limits.maxStorageBufferRange) {
        failInit("Vulkan: images of " + std::to_string(width) + " x " + std::to_string(height) +
                 " need buffers beyond the device's storage buffer range");
        release();
        return false;
    }
    ProgramCache cache(cacheDir, kVulkanCacheFile,
                       cacheDir.empty() ? ProgramKey() : pipelineKey(properties));
    m_layeredOnDevice = layeredPassesOnDevice(properties.deviceType);
    const bool made = createDevice(physical, family) && createImageBuffers(framedPixels) &&
                      createPipeline(cache, properties) && createCommands(family);
    // The layered passes' pipeline goes through the pipeline cache too; without it the host
    // passes serve.
    if (made && m_layeredOnDevice && !createLayeredPipeline()) {
        ZEB_LOGE(kTagLibs, "Vulkan: the layered passes run on the host");
        m_layered = Layered();
        m_layeredOnDevice = false;
    }
    if (!made) {
        const std::string failure = m_failure;
        release();
        m_failure = failure;
        return false;
    }
    // The pipeline cache holds what vkCreateComputePipelines put in it: it is written now.
    if (cache.enabled()) {
        const std::vector<uint8_t> data = cache.miss() != ProgramCache::Miss::kNone
                                              ? pipelineCacheData()
                                              : std::vector<uint8_t>();
        cache.finish("Vulkan pipeline cache", &data);
    }
    m_pipelineCache.reset();
    setCapacity(width, height);
    m_ready = true;
    startWarmUp();
    ZEB_LOGE(kTagLibs, "Vulkan point blur ready on %s", m_deviceName.c_str());
    return true;
}

void VulkanPointBlur::startWarmUp() {
    // A driver that compiles at the first dispatch (lavapipe: some 250 ms of LLVM without its
    // disk cache) does it here, while the caller prepares its photograph, rather than at the
    // first render. The caller makes no Vulkan call on this engine until finishWarmUp.
    m_warmedUp = true;
    try {
        m_warmUp = std::thread([this] { m_warmedUp = dispatch(0, 0, 0); });
    } catch (const std::system_error&) {
        m_warmedUp = dispatch(0, 0, 0);
    }
}

bool VulkanPointBlur::finishWarmUp() {
    if (m_warmUp.joinable()) m_warmUp.join();
    if (m_warmedUp) return true;
    // Reported once, by the first call that needed the device; a later dispatch builds again.
    m_warmedUp = true;
    ZEB_LOGE(kTagLibs, "Vulkan: the shader's build at init failed");
    return false;
}

bool VulkanPointBlur::dispatch(int borderedWidth, int borderedHeight, int maxBlurRadius) {
    const KeptSignalHandlers keep;
    const VkDevice device = m_device.get();
    if (!check(m_vk.vkResetCommandPool(device, m_commandPool.get(), 0), "vkResetCommandPool")) {
        return false;
    }
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (!check(m_vk.vkBeginCommandBuffer(m_commands, &begin), "vkBeginCommandBuffer")) return false;
    const DispatchParams params{borderedWidth, borderedHeight, maxBlurRadius};
    m_vk.vkCmdBindPipeline(m_commands, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipeline.get());
    m_vk.vkCmdBindDescriptorSets(m_commands, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipelineLayout.get(),
                                 0, 1, &m_descriptorSet, 0, nullptr);
    m_vk.vkCmdPushConstants(m_commands, m_pipelineLayout.get(), VK_SHADER_STAGE_COMPUTE_BIT, 0,
                            sizeof(params), &params);
    m_vk.vkCmdDispatch(m_commands, groups(borderedWidth, kGroupWidth),
                       groups(borderedHeight, kGroupHeight), 1);
    // The host reads the result as soon as the fence says the dispatch is done.
    VkMemoryBarrier toHost{};
    toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    m_vk.vkCmdPipelineBarrier(m_commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                              VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0, nullptr, 0, nullptr);
    if (!check(m_vk.vkEndCommandBuffer(m_commands), "vkEndCommandBuffer")) return false;
    return submitAndWait();
}

bool VulkanPointBlur::submitAndWait() {
    const VkDevice device = m_device.get();
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &m_commands;
    const VkFence fence = m_fence.get();
    if (!check(m_vk.vkQueueSubmit(m_queue, 1, &submit, fence), "vkQueueSubmit")) return false;
    const VkResult waited = m_vk.vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
    if (waited != VK_SUCCESS) {
        if (waited != VK_ERROR_DEVICE_LOST) {
            // The dispatch may still run: let it end before the buffers are touched again.
            m_vk.vkDeviceWaitIdle(device);
            m_vk.vkResetFences(device, 1, &fence);
        }
        return check(waited, "vkWaitForFences");
    }
    if (!check(m_vk.vkResetFences(device, 1, &fence), "vkResetFences")) {
        // A fence left signalled cannot take the next submit: a new one replaces it.
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence fresh = VK_NULL_HANDLE;
        m_fence.reset();
        if (m_vk.vkCreateFence(device, &fenceInfo, nullptr, &fresh) == VK_SUCCESS) {
            m_fence = VulkanDeviceChild<VkFence>(device, fresh, m_vk.vkDestroyFence);
        } else {
            m_ready = false;
        }
        return false;
    }
    return true;
}

zeb_status VulkanPointBlur::loadScene(const cv::Mat& source, const std::vector<cv::Mat>& masks,
                                      int /*largestRadius*/) {
    if (!finishWarmUp()) {
        dropLostDevice();
        return ZEB_ERROR_DEVICE;
    }
    // The frame is made in the mapped buffer itself.
    const cv::Size framed(source.cols + 2 * kBlurFrame, source.rows + 2 * kBlurFrame);
    if (!fitBuffers(framed)) return ZEB_ERROR_DEVICE;
    cv::Mat view = mappedView(m_source_mem, framed, CV_32FC3);
    if (view.empty()) {
        ZEB_LOGE(kTagLibs, "%s", "fail to write m_source_memt\n");
        return ZEB_ERROR_DEVICE;
    }
    frameImage(source, view);
    // The shader reads the first float of each mask element: the table goes as one plane.
    packMaskTable(masks, m_mask_mat);
    cv::Mat table = mappedView(m_mask_mem, cv::Size(kMaskRowLength, kMaskRows), CV_32FC1);
    if (table.empty() || view.data != m_source_mem.mapped) {
        ZEB_LOGE(kTagLibs, "%s", "fail to write m_mask_mem\n");
        return ZEB_ERROR_DEVICE;
    }
    table.setTo(cv::Scalar::all(0));
    cv::Mat rows = table.rowRange(0, m_mask_mat.rows);
    const int fromTo[] = {0, 0};
    cv::mixChannels(&m_mask_mat, 1, &rows, 1, fromTo, 1);

    // The first render would otherwise fault in the pages of the buffers it writes and reads.
    if (framed.area() > m_committedPixels) {
        mappedView(m_refocus_mem, framed, CV_32FC3).setTo(cv::Scalar::all(0));
        mappedView(m_coc_mem, framed, CV_32FC1).setTo(cv::Scalar::all(0));
        mappedView(m_radius_mem, framed, CV_8UC1).setTo(cv::Scalar::all(0));
        m_committedPixels = framed.area();
    }
    return ZEB_OK;
}

zeb_status VulkanPointBlur::blurScene(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result) {
    const zeb_status status = finishWarmUp() ? blur(coc, maxBlurRadius, result) : ZEB_ERROR_DEVICE;
    if (status == ZEB_ERROR_DEVICE) dropLostDevice();
    return status;
}

zeb_status VulkanPointBlur::blur(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result) {
    const cv::Size size = coc.size();
    const cv::Size framed(size.width + 2 * kBlurFrame, size.height + 2 * kBlurFrame);
    cv::Mat framedCoc = mappedView(m_coc_mem, framed, CV_32FC1);
    cv::Mat radius = mappedView(m_radius_mem, framed, CV_8UC1);
    if (framedCoc.empty() || radius.empty()) {
        ZEB_LOGE(kTagLibs, "%s", "fail to write m_coc_memt\n");
        return ZEB_ERROR_DEVICE;
    }
    frameImage(coc, framedCoc);
    if (!radiusMap(framedCoc, maxBlurRadius, radius)) return ZEB_ERROR_INVALID_ARGUMENT;
    if (framedCoc.data != m_coc_mem.mapped || radius.data != m_radius_mem.mapped) {
        ZEB_LOGE(kTagLibs, "%s", "fail to write m_radius_mem\n");
        return ZEB_ERROR_DEVICE;
    }
    if (!dispatch(framed.width, framed.height, maxBlurRadius)) {
        ZEB_LOGE(kTagLibs, "failed to finish execute kernel \n");
        return ZEB_ERROR_DEVICE;
    }

    // The unwritten frame stays in the buffer: the inner pixels of the inner rows are copied
    // into the result's rows on the worker threads.
    const size_t rowBytes = size_t(framed.width) * 3 * sizeof(float);
    const cv::Mat rows(size.height, framed.width, CV_32FC3,
                       static_cast<char*>(m_refocus_mem.mapped) + kBlurFrame * rowBytes, rowBytes);
    const cv::Mat inner = rows.colRange(kBlurFrame, kBlurFrame + size.width);
    result.create(size, CV_32FC3);
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& band) {
        inner.rowRange(band.start, band.end).copyTo(result.rowRange(band.start, band.end));
    });
    return ZEB_OK;
}

std::unique_ptr<BlurEngine> makeVulkanBlurEngine(int width, int height, bool gpuOnly,
                                                 const std::string& cacheDir,
                                                 std::string& failure) {
    auto engine = std::make_unique<VulkanPointBlur>();
    if (engine->init(width, height, gpuOnly, cacheDir)) return engine;
    failure = engine->initFailure();
    return nullptr;
}

}  // namespace zeb
