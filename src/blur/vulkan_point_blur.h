// The Vulkan point-blur engine: the variable-radius aperture blur of blur_kl as a compute shader
// (blur_kl.comp, embedded as SPIR-V), for devices whose GPU has a Vulkan driver and no OpenCL
// one, behind the contract of every engine (blur_engine.h). Every Vulkan object is owned by a
// holder (vulkan_handles.h); a failed call is a logged line and a false result, and a lost device
// releases everything, after which the engine is no longer ready.
#pragma once

#include <initializer_list>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "blur/blur_engine.h"
#include "blur/program_cache.h"
#include "blur/vulkan_api.h"
#include "blur/vulkan_handles.h"

namespace zeb {

// Name of the Vulkan pipeline cache's file in the cache folder.
inline constexpr char kVulkanCacheFile[] = "zeb_blur_kl.vulkan";

// The layered shader's SPIR-V and constants hashed on from `seed`, for the pipeline cache's key.
uint64_t layeredShaderHash(uint64_t seed);

class VulkanPointBlur final : public BlurEngine {
  public:
    VulkanPointBlur() : BlurEngine("Vulkan") {}
    ~VulkanPointBlur() override;

    // Loads Vulkan and makes instance, device, queue, buffers, pipeline and command buffer for
    // images of width x height pixels on the first discrete or integrated GPU, else (unless
    // `gpuOnly`) on the first device of any kind. Logs the failing step and returns false when
    // any of them cannot be made. With a `cacheDir`, the pipeline cache is kept there
    // (kVulkanCacheFile) and the pipeline made from it when it was made for this device, driver
    // and shader; one line says which. A driver that builds the shader's code at its first
    // dispatch (lavapipe, with LLVM) does so on a thread of the engine's own while the caller
    // goes on; the first call that needs the device waits for it, and fails with the build's
    // lines and "Vulkan: the shader's build at init failed" when the build did.
    bool init(int width, int height, bool gpuOnly, const std::string& cacheDir = std::string());

    // Destroys every Vulkan object: back to the state before init.
    void release();

    // "vulkan:" and the name of the Vulkan device, once init has succeeded.
    std::string name() const override { return "vulkan:" + m_deviceName; }

    // Name of the Vulkan device, once init has succeeded.
    const std::string& deviceName() const { return m_deviceName; }

    // Why init failed: the failing step's line.
    const std::string& initFailure() const { return m_failure; }

    // The layered fields, on the device where it gathers them faster than the host passes (a
    // GPU), else on the host (BlurEngine::layeredFields). The property
    // "sys.zeb.refocus.vulkan.layered", read at init, forces the choice: "device" or "host".
    zeb_status layeredFields(const cv::Mat& exposure, const cv::Mat& radius,
                             const ApertureTaps& taps, double exposureGain,
                             LayeredFields& fields) override;

    // Whether layeredFields runs its passes on the device.
    bool layeredOnDevice() const { return m_layeredOnDevice; }

  private:
    // Frames the source and packs the masks into the mapped buffers, and writes the render
    // buffers' pages for a new working size.
    zeb_status loadScene(const cv::Mat& source, const std::vector<cv::Mat>& masks,
                         int largestRadius) override;
    // Derives the radius map and frames the CoC map in the mapped buffers, dispatches and copies
    // the blur into `result`.
    zeb_status blurScene(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result) override;

    // False after logging "<call> failed: <result>" unless `result` is VK_SUCCESS; notes a lost
    // device.
    bool check(VkResult result, const char* call);
    bool failInit(const std::string& line);
    // After a failed operation: releases everything when the device was lost. False.
    bool dropLostDevice();
    bool createInstance();
    bool chooseDevice(bool gpuOnly, VkPhysicalDevice& physical, uint32_t& family);
    bool createDevice(VkPhysicalDevice physical, uint32_t family);
    bool createBuffer(VulkanBuffer& buffer, VkDeviceSize bytes, bool readBack, const char* name);
    // The pipeline, through a pipeline cache started from the cache file's data when its header
    // is this device's.
    bool createPipeline(ProgramCache& cache, const VkPhysicalDeviceProperties& properties);
    // The four image buffers for `framedPixels` framed pixels, and the mask table's once.
    bool createImageBuffers(uint64_t framedPixels);
    // Image buffers that hold a framed image of `framed`, as PointBlur::fitBuffers makes them.
    bool fitBuffers(cv::Size framed);
    // Points the descriptor set at the buffers.
    void writeDescriptors();
    // Points `set` at `count` buffers, binding i at buffers[i].
    void bindBuffers(VkDescriptorSet set, const VulkanBuffer* const* buffers, uint32_t count);
    // A compute pipeline of `code` (SPIR-V words) with `bindings` storage buffers, `pushBytes` of
    // push constants and `constantCount` specialisation constants of 4 bytes each (id i at
    // `constants` + 4 i), through the pipeline cache while there is one, and a descriptor set.
    struct ComputePipeline {
        VulkanDeviceChild<VkDescriptorSetLayout> setLayout;
        VulkanDeviceChild<VkPipelineLayout> pipelineLayout;
        VulkanDeviceChild<VkPipeline> pipeline;
        VulkanDeviceChild<VkDescriptorPool> pool;
        VkDescriptorSet set = VK_NULL_HANDLE;  // freed with its pool
    };
    bool createComputePipeline(const uint32_t* code, size_t words, uint32_t bindings,
                               uint32_t pushBytes, const void* constants, uint32_t constantCount,
                               ComputePipeline& made);
    // The pipeline cache's data for the cache file; empty when the driver gives none.
    std::vector<uint8_t> pipelineCacheData() const;
    bool createCommands(uint32_t family);
    // The empty dispatch that makes the driver build the shader, on m_warmUp (or here when no
    // thread can be had); finishWarmUp waits for it and is false, after logging, when it failed.
    void startWarmUp();
    bool finishWarmUp();
    // Runs the shader over a bordered image of the given size with the buffers as they are.
    bool dispatch(int borderedWidth, int borderedHeight, int maxBlurRadius);
    zeb_status blur(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result);
    // Submits the recorded commands and waits for them; false after logging a failure.
    bool submitAndWait();

    // The layered passes (vulkan_layered.cc, layered_kl.comp): their pipeline, made at init
    // through the pipeline cache when the device runs them; their buffers for a working image of
    // `pixels` pixels, `hiddenPixels` of the push-pull's level, `tiles` tiles and the taps; and
    // the passes themselves, false after logging a failure.
    bool createLayeredPipeline();
    bool fitLayeredBuffers(uint64_t pixels, uint64_t hiddenPixels, uint64_t tiles,
                           uint64_t tapFloats);
    bool runLayered(const cv::Mat& exposure, const cv::Mat& radius, const ApertureTaps& taps,
                    double exposureGain, LayeredFields& fields);
    // Records the passes `passes` of the layered shader, each after the one before has written.
    bool recordLayered(std::initializer_list<int> passes, int width, int height, int maxLevel,
                       int hiddenWidth, int hiddenHeight, float gain, float nearRadius);

    VulkanApi m_vk;
    // Parents first: the holders go in the reverse order, children before their device.
    VulkanInstance m_instance;
    VulkanMessenger m_messenger;
    VulkanDevice m_device;
    VkQueue m_queue = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties m_memory{};
    VulkanBuffer m_radius_mem;
    VulkanBuffer m_source_mem;
    VulkanBuffer m_refocus_mem;
    VulkanBuffer m_mask_mem;
    VulkanBuffer m_coc_mem;
    VulkanDeviceChild<VkDescriptorSetLayout> m_setLayout;
    VulkanDeviceChild<VkPipelineLayout> m_pipelineLayout;
    VulkanDeviceChild<VkPipelineCache> m_pipelineCache;  // only during init
    VulkanDeviceChild<VkPipeline> m_pipeline;
    VulkanDeviceChild<VkDescriptorPool> m_descriptorPool;
    VkDescriptorSet m_descriptorSet = VK_NULL_HANDLE;  // freed with its pool
    VulkanDeviceChild<VkCommandPool> m_commandPool;
    VkCommandBuffer m_commands = VK_NULL_HANDLE;  // freed with its pool
    VulkanDeviceChild<VkFence> m_fence;
    // The layered passes' objects, released before the device.
    struct Layered {
        ComputePipeline pipeline;
        VulkanBuffer samples, taps, reach, nearField, farField, hidden;
        uint64_t pixels = 0, hiddenPixels = 0, tiles = 0, tapFloats = 0;
    };
    Layered m_layered;
    bool m_layeredOnDevice = false;

    cv::Mat m_mask_mat;
    // Framed pixels of the result, CoC and radius buffers written once (as PointBlur does).
    int m_committedPixels = 0;
    // Framed pixels the image buffers hold, and whether a scene has sized them.
    uint64_t m_bufferPixels = 0;
    bool m_sizedForScene = false;
    bool m_ready = false;
    bool m_lost = false;
    // The warm-up dispatch's thread while it may run, and its outcome, read once it has ended.
    // Until then nothing else touches the queue, the command buffer, the fence or the buffers.
    std::thread m_warmUp;
    bool m_warmedUp = true;
    std::string m_deviceName;
    std::string m_failure;
};

}  // namespace zeb
