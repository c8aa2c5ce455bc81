#include "blur/opencl_layered.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "utils/log.h"

namespace zeb {
namespace {

// Side of the tiles whose reach the gathers take, and of their work groups.
constexpr int kTile = 16;

std::string floatOption(const char* name, float value) {
    char text[64];
    std::snprintf(text, sizeof text, " -D%s=%.9ef", name, double(value));
    return text;
}

size_t roundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

// Maps the first `bytes` of `buffer` with `flags` and hands body the mapped memory; false when
// the mapping fails or body returns false.
template <typename Body>
bool withMapped(const OpenClApi& cl, cl_command_queue queue, cl_mem buffer, cl_map_flags flags,
                size_t bytes, Body&& body) {
    cl_int status = CL_SUCCESS;
    void* mapped = cl.clEnqueueMapBuffer(queue, buffer, CL_TRUE, flags, 0, bytes, 0, nullptr,
                                         nullptr, &status);
    if (status != CL_SUCCESS || mapped == nullptr) return false;
    bool done = false;
    try {
        done = body(mapped);
    } catch (...) {
        cl.clEnqueueUnmapMemObject(queue, buffer, mapped, 0, nullptr, nullptr);
        throw;
    }
    return cl.clEnqueueUnmapMemObject(queue, buffer, mapped, 0, nullptr, nullptr) == CL_SUCCESS &&
           done;
}

// Sets the kernel's arguments in their order; the values are taken at each launch.
template <typename... Args>
void setArgs(const OpenClApi& cl, cl_kernel kernel, const Args&... args) {
    cl_uint index = 0;
    (cl.clSetKernelArg(kernel, index++, sizeof(Args), &args), ...);
}

}  // namespace

std::string OpenClLayeredFields::buildOptions() {
    return floatOption("NEAR_START", kNearFieldStart) +
           floatOption("BEHIND_COVER", kBehindCover) +
           floatOption("IN_FOCUS_RADIUS", kInFocusRadius) + " -DTILE=" + std::to_string(kTile);
}

bool OpenClLayeredFields::init(const OpenClApi& cl, cl_context context, cl_command_queue queue,
                               cl_program program) {
    release();
    struct Entry {
        ClKernel* kernel;
        const char* name;
    };
    for (const Entry& entry : {Entry{&m_reach, "layered_reach"}, Entry{&m_near, "layered_near"},
                               Entry{&m_farInput, "layered_far_input"},
                               Entry{&m_far, "layered_far"}}) {
        cl_int status = CL_SUCCESS;
        *entry.kernel = ClKernel(cl, cl.clCreateKernel(program, entry.name, &status));
        if (status != CL_SUCCESS || !*entry.kernel) {
            release();
            return false;
        }
    }
    m_cl = &cl;
    m_context = context;
    m_queue = queue;
    return true;
}

void OpenClLayeredFields::release() {
    for (ClMem* buffer : {&m_samples, &m_nearField, &m_farField, &m_hidden, &m_taps, &m_nearReach,
                          &m_farReach}) {
        buffer->reset();
    }
    for (ClKernel* kernel : {&m_reach, &m_near, &m_farInput, &m_far}) kernel->reset();
    m_pixels = m_hiddenPixels = m_tiles = m_tapFloats = 0;
    m_cl = nullptr;
    m_context = nullptr;
    m_queue = nullptr;
}

bool OpenClLayeredFields::fitBuffers(size_t pixels, size_t hiddenPixels, size_t tiles,
                                     size_t tapFloats) {
    struct Buffer {
        ClMem* buffer;
        size_t elementBytes;
    };
    // Buffers of `count` elements, made again (the old ones first, so that the device never
    // holds both) when they hold fewer than that.
    const auto fit = [&](std::initializer_list<Buffer> buffers, size_t count, size_t& held) {
        if (count <= held) return true;
        held = 0;
        for (const Buffer& b : buffers) b.buffer->reset();
        for (const Buffer& b : buffers) {
            cl_int status = CL_SUCCESS;
            const cl_mem made = m_cl->clCreateBuffer(
                m_context, CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR,
                std::max<size_t>(count * b.elementBytes, 16), nullptr, &status);
            if (status != CL_SUCCESS) return false;
            *b.buffer = ClMem(*m_cl, made);
        }
        held = count;
        return true;
    };
    return fit({{&m_samples, 16}, {&m_nearField, 8}, {&m_farField, 12}}, pixels, m_pixels) &&
           fit({{&m_hidden, 16}}, hiddenPixels, m_hiddenPixels) &&
           fit({{&m_nearReach, sizeof(cl_int)}, {&m_farReach, sizeof(cl_int)}}, tiles, m_tiles) &&
           fit({{&m_taps, sizeof(float)}}, tapFloats, m_tapFloats);
}

bool OpenClLayeredFields::enqueue(cl_kernel kernel, int width, int height) {
    const size_t global[2] = {roundUp(size_t(std::max(width, 1)), kTile),
                              roundUp(size_t(std::max(height, 1)), kTile)};
    const size_t local[2] = {kTile, kTile};
    return m_cl->clEnqueueNDRangeKernel(m_queue, kernel, 2, nullptr, global, local, 0, nullptr,
                                        nullptr) == CL_SUCCESS;
}

bool OpenClLayeredFields::run(const cv::Mat& exposure, const cv::Mat& radius,
                              const ApertureTaps& taps, double exposureGain,
                              LayeredFields& fields) {
    CV_Assert(ready() && exposure.type() == CV_32FC3 && radius.type() == CV_32FC1 &&
              exposure.size() == radius.size() && taps.maxRadius >= 1);
    const cl_int width = exposure.cols, height = exposure.rows;
    const size_t pixels = size_t(width) * size_t(height);
    const cv::Size half((width + 1) / 2, (height + 1) / 2);
    const cl_int tilesX = (width + kTile - 1) / kTile, tilesY = (height + kTile - 1) / kTile;
    if (!fitBuffers(pixels, size_t(half.area()), size_t(tilesX) * size_t(tilesY),
                    taps.weights.size())) {
        ZEB_LOGE(kTagLibs, "Can not make the layered buffers for %d x %d pixels", width, height);
        return false;
    }
    const auto fail = [](const char* step) {
        ZEB_LOGE(kTagLibs, "the layered fields failed on the device: %s", step);
        return false;
    };

    // Colour and radius of every pixel, interleaved straight into the device's buffer.
    const bool uploaded =
        withMapped(*m_cl, m_queue, m_samples.get(), CL_MAP_WRITE_INVALIDATE_REGION, pixels * 16,
                   [&](void* mapped) {
                       cv::Mat samples(exposure.size(), CV_32FC4, mapped);
                       interleaveSamples(exposure, radius, samples);
                       return samples.data == mapped;
                   });
    if (!uploaded ||
        m_cl->clEnqueueWriteBuffer(m_queue, m_taps.get(), CL_TRUE, 0,
                                   taps.weights.size() * sizeof(float), taps.weights.data(), 0,
                                   nullptr, nullptr) != CL_SUCCESS) {
        return fail("upload");
    }

    const cl_mem samples = m_samples.get(), tapBuffer = m_taps.get();
    const cl_int maxLevel = taps.maxRadius;
    // Each gather's reach per tile, from the radius of the samples as they are then.
    const auto reach = [&](cl_mem into, cl_float low) {
        setArgs(*m_cl, m_reach.get(), samples, width, height, maxLevel, low, into);
        return enqueue(m_reach.get(), tilesX, tilesY);
    };

    const cl_mem nearReach = m_nearReach.get(), farReach = m_farReach.get();
    const cl_mem nearField = m_nearField.get(), farField = m_farField.get();
    const cl_float gain = static_cast<cl_float>(exposureGain);
    const cl_float nearRadius = taps.nearRadius;
    setArgs(*m_cl, m_near.get(), samples, tapBuffer, maxLevel, nearReach, width, height, gain,
            nearRadius, nearField);
    if (!reach(nearReach, kNearFieldStart) || !enqueue(m_near.get(), width, height) ||
        m_cl->clFlush(m_queue) != CL_SUCCESS) {
        return fail("near field");
    }

    // The hidden background on the host while the device gathers the near field.
    const bool anyHidden = fillHiddenLevel(exposure, radius, taps.nearRadius, fields);
    if (anyHidden) {
        if (m_cl->clEnqueueWriteBuffer(m_queue, m_hidden.get(), CL_TRUE, 0,
                                       size_t(half.area()) * 16, fields.hidden.data, 0, nullptr,
                                       nullptr) != CL_SUCCESS) {
            return fail("upload of the hidden background");
        }
    }
    const cl_mem hidden = m_hidden.get();
    const cl_int hiddenWidth = anyHidden ? half.width : 0, hiddenHeight = half.height;
    setArgs(*m_cl, m_farInput.get(), samples, width, height, hidden, hiddenWidth, hiddenHeight,
            nearRadius);
    setArgs(*m_cl, m_far.get(), samples, tapBuffer, maxLevel, farReach, width, height, farField);
    // The near field's kernel has read the samples before far_input rewrites them: the queue
    // runs in order.
    if ((anyHidden && !enqueue(m_farInput.get(), width, height)) ||
        !reach(farReach, -CL_FLT_MAX) || !enqueue(m_far.get(), width, height)) {
        return fail("far field");
    }

    fields.near.create(exposure.size(), CV_16UC4);
    fields.far.create(exposure.size(), CV_32FC3);
    const auto copyOut = [&](cl_mem buffer, cv::Mat& into) {
        CV_Assert(into.isContinuous());
        return withMapped(*m_cl, m_queue, buffer, CL_MAP_READ, into.total() * into.elemSize(),
                          [&](void* mapped) {
                              const cv::Mat from(into.size(), into.type(), mapped);
                              cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
                                  from.rowRange(rows.start, rows.end)
                                      .copyTo(into.rowRange(rows.start, rows.end));
                              });
                              return true;
                          });
    };
    if (!copyOut(nearField, fields.near) || !copyOut(farField, fields.far)) {
        return fail("read back");
    }
    return true;
}

}  // namespace zeb
