// The Vulkan engine's layered passes: the near and far fields of layered_kl.comp, with the
// hidden background's push-pull on the host in between, as the OpenCL engine runs them.
#include <algorithm>
#include <cstring>

#include "blur/vulkan_point_blur.h"
#include "utils/log.h"
#include "utils/signal_handlers.h"

// SPIR-V of layered_kl.comp, compiled, checked and embedded by the build.
extern const uint32_t g_layeredShaderSpirv[];
extern const size_t g_layeredShaderSpirvWords;

namespace zeb {
namespace {

// Side of the tiles and of the work groups (layered_kl.comp's TILE and local size).
constexpr int kLayeredTile = 16;
constexpr uint32_t kLayeredBindings = 6;

// The shader's push constants.
struct LayeredParams {
    int32_t width;
    int32_t height;
    int32_t maxLevel;
    int32_t pass;
    int32_t hiddenWidth;
    int32_t hiddenHeight;
    float gain;
    float nearRadius;
};

// What the shader is specialised with, by constant id.
struct LayeredConstants {
    float nearStart = kNearFieldStart;
    float behindCover = kBehindCover;
    float inFocusRadius = kInFocusRadius;
};

uint32_t tileGroups(int pixels) {
    return static_cast<uint32_t>((std::max(pixels, 1) + kLayeredTile - 1) / kLayeredTile);
}

}  // namespace

uint64_t layeredShaderHash(uint64_t seed) {
    const LayeredConstants constants;
    return hashBytes(&constants, sizeof constants,
                     hashBytes(g_layeredShaderSpirv,
                               g_layeredShaderSpirvWords * sizeof(uint32_t), seed));
}

bool VulkanPointBlur::createLayeredPipeline() {
    const LayeredConstants constants;
    static_assert(sizeof(constants) == 3 * sizeof(float));
    return createComputePipeline(g_layeredShaderSpirv, g_layeredShaderSpirvWords, kLayeredBindings,
                                 sizeof(LayeredParams), &constants, 3, m_layered.pipeline);
}

bool VulkanPointBlur::fitLayeredBuffers(uint64_t pixels, uint64_t hiddenPixels, uint64_t tiles,
                                        uint64_t tapFloats) {
    Layered& l = m_layered;
    struct Buffer {
        VulkanBuffer* buffer;
        uint64_t elementBytes;
        bool readBack;
        const char* name;
    };
    bool remade = false;
    // Buffers of `count` elements, made again (the old ones first) when they hold fewer.
    const auto fit = [&](std::initializer_list<Buffer> buffers, uint64_t count, uint64_t& held) {
        if (count <= held) return true;
        held = 0;
        remade = true;
        for (const Buffer& b : buffers) *b.buffer = VulkanBuffer();
        for (const Buffer& b : buffers) {
            if (!createBuffer(*b.buffer, std::max<uint64_t>(count * b.elementBytes, 16), b.readBack,
                              b.name)) {
                return false;
            }
        }
        held = count;
        return true;
    };
    const bool made =
        fit({{&l.samples, 16, false, "the layered samples"},
             {&l.nearField, 8, true, "the near field"},
             {&l.farField, 12, true, "the far field"}},
            pixels, l.pixels) &&
        fit({{&l.hidden, 16, false, "the hidden background"}}, hiddenPixels, l.hiddenPixels) &&
        fit({{&l.reach, 2 * sizeof(int32_t), false, "the layered reach"}}, tiles, l.tiles) &&
        fit({{&l.taps, sizeof(float), false, "the layered taps"}}, tapFloats, l.tapFloats);
    if (!made || !remade) return made;
    // In the shader's binding order.
    const VulkanBuffer* buffers[kLayeredBindings] = {&l.samples,   &l.taps,     &l.reach,
                                                     &l.nearField, &l.farField, &l.hidden};
    bindBuffers(l.pipeline.set, buffers, kLayeredBindings);
    return true;
}

bool VulkanPointBlur::recordLayered(std::initializer_list<int> passes, int width, int height,
                                    int maxLevel, int hiddenWidth, int hiddenHeight, float gain,
                                    float nearRadius) {
    const VkDevice device = m_device.get();
    if (!check(m_vk.vkResetCommandPool(device, m_commandPool.get(), 0), "vkResetCommandPool")) {
        return false;
    }
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (!check(m_vk.vkBeginCommandBuffer(m_commands, &begin), "vkBeginCommandBuffer")) return false;
    const ComputePipeline& pipeline = m_layered.pipeline;
    const VkPipelineLayout layout = pipeline.pipelineLayout.get();
    m_vk.vkCmdBindPipeline(m_commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline.get());
    m_vk.vkCmdBindDescriptorSets(m_commands, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1,
                                 &pipeline.set, 0, nullptr);
    const uint32_t tilesX = tileGroups(width), tilesY = tileGroups(height);
    for (const int pass : passes) {
        const LayeredParams params{width,       height,       maxLevel, pass,
                                   hiddenWidth, hiddenHeight, gain,     nearRadius};
        m_vk.vkCmdPushConstants(m_commands, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                                sizeof(params), &params);
        // The reach passes run one invocation per tile, the others one per pixel.
        const bool perTile = pass == 0 || pass == 3;
        m_vk.vkCmdDispatch(m_commands, perTile ? tileGroups(int(tilesX)) : tilesX,
                           perTile ? tileGroups(int(tilesY)) : tilesY, 1);
        VkMemoryBarrier written{};
        written.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        written.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        written.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                                VK_ACCESS_HOST_READ_BIT;
        m_vk.vkCmdPipelineBarrier(m_commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                  VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_HOST_BIT,
                                  0, 1, &written, 0, nullptr, 0, nullptr);
    }
    return check(m_vk.vkEndCommandBuffer(m_commands), "vkEndCommandBuffer");
}

bool VulkanPointBlur::runLayered(const cv::Mat& exposure, const cv::Mat& radius,
                                 const ApertureTaps& taps, double exposureGain,
                                 LayeredFields& fields) {
    const int width = exposure.cols, height = exposure.rows;
    const cv::Size half((width + 1) / 2, (height + 1) / 2);
    const uint64_t tiles = uint64_t(tileGroups(width)) * tileGroups(height);
    if (!fitLayeredBuffers(uint64_t(exposure.total()), uint64_t(half.area()), tiles,
                           taps.weights.size())) {
        ZEB_LOGE(kTagLibs, "Can not make the layered buffers for %d x %d pixels", width, height);
        return false;
    }
    Layered& l = m_layered;
    cv::Mat samples(exposure.size(), CV_32FC4, l.samples.mapped);
    interleaveSamples(exposure, radius, samples);
    std::memcpy(l.taps.mapped, taps.weights.data(), taps.weights.size() * sizeof(float));
    const int maxLevel = taps.maxRadius;
    const float gain = static_cast<float>(exposureGain);
    const auto fail = [](const char* step) {
        ZEB_LOGE(kTagLibs, "the layered fields failed on the device: %s", step);
        return false;
    };
    if (!recordLayered({0, 1}, width, height, maxLevel, 0, 0, gain, taps.nearRadius) ||
        !submitAndWait()) {
        return fail("near field");
    }
    const bool anyHidden = fillHiddenLevel(exposure, radius, taps.nearRadius, fields);
    if (anyHidden) {
        std::memcpy(l.hidden.mapped, fields.hidden.data, size_t(half.area()) * 16);
    }
    if (!recordLayered({2, 3, 4}, width, height, maxLevel, anyHidden ? half.width : 0,
                       half.height, gain, taps.nearRadius) ||
        !submitAndWait()) {
        return fail("far field");
    }
    const cv::Mat nearField(exposure.size(), CV_16UC4, l.nearField.mapped);
    const cv::Mat farField(exposure.size(), CV_32FC3, l.farField.mapped);
    fields.near.create(exposure.size(), CV_16UC4);
    fields.far.create(exposure.size(), CV_32FC3);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        nearField.rowRange(rows.start, rows.end).copyTo(fields.near.rowRange(rows.start, rows.end));
        farField.rowRange(rows.start, rows.end).copyTo(fields.far.rowRange(rows.start, rows.end));
    });
    return true;
}

zeb_status VulkanPointBlur::layeredFields(const cv::Mat& exposure, const cv::Mat& radius,
                                          const ApertureTaps& taps, double exposureGain,
                                          LayeredFields& fields) {
    // The host's passes need nothing of the device, nor the warm-up's end.
    if (!m_layeredOnDevice || taps.maxRadius < 1) {
        return BlurEngine::layeredFields(exposure, radius, taps, exposureGain, fields);
    }
    if (!finishWarmUp()) {
        dropLostDevice();
        return ZEB_ERROR_DEVICE;
    }
    if (!m_ready) return BlurEngine::layeredFields(exposure, radius, taps, exposureGain, fields);
    CV_Assert(exposure.type() == CV_32FC3 && radius.type() == CV_32FC1 &&
              exposure.size() == radius.size());
    const KeptSignalHandlers keep;
    if (runLayered(exposure, radius, taps, exposureGain, fields)) return ZEB_OK;
    dropLostDevice();
    return ZEB_ERROR_DEVICE;
}

}  // namespace zeb
