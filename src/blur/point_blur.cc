#include "blur/point_blur.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "blur/blur_frame.h"
#include "blur/blur_inputs.h"
#include "blur/mask_table.h"
#include "blur/opencl_api.h"
#include "utils/signal_handlers.h"
#include "utils/log.h"
#include "utils/worker_threads.h"
#include "zeb/diagnostics.h"
#include "zeb/limits.h"

// Text of the blur_kl program, embedded from blur_kl.cl by the build.
extern const char g_pointBlurSource[];

namespace zeb {
namespace {

constexpr size_t kWorkGroupSide = 16;

// The kernel's layout constants come from the engine's limits, the layered passes' from theirs.
std::string buildOptions(size_t itemPixels) {
    return "-cl-fast-relaxed-math -DMASK_LEN=" + std::to_string(kMaskRowLength) +
           " -DBORDER=" + std::to_string(kBlurFrame) +
           " -DITEM_PIXELS=" + std::to_string(itemPixels) + OpenClLayeredFields::buildOptions();
}

// The engine's program: blur_kl, then the layered passes.
const std::string& programSource() {
    static const std::string source = std::string(g_pointBlurSource) + "\n" + g_layeredFieldsSource;
    return source;
}

// Where the layered passes run on this device: "device" and "host" in the property force it;
// else a GPU gathers them, and a CPU driver leaves them to the host's passes, which spread each
// sample along rows in vectors and are faster there than any per-pixel gather.
bool layeredPassesOnDevice(const OpenClApi& cl, cl_device_id device) {
    char value[ZEB_PROPERTY_VALUE_MAX] = {0};
    getProperty("sys.zeb.refocus.opencl.layered", "", value);
    if (std::strcmp(value, "device") == 0) return true;
    if (std::strcmp(value, "host") == 0) return false;
    cl_device_type type = 0;
    if (cl.clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr) != CL_SUCCESS) {
        return false;
    }
    return (type & CL_DEVICE_TYPE_GPU) != 0;
}

// Pixels of a row that one work item blurs. A GPU runs neighbouring work items side by side and
// shares their mask weights in hardware: one pixel each. A CPU driver runs each work item as
// ordinary code, so 16 neighbouring pixels per work item share the weights and the loads in
// vectors (blur_kl.cl); the pixels come out the same either way.
size_t itemPixels(const OpenClApi& cl, cl_device_id device) {
    cl_device_type type = 0;
    if (cl.clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr) != CL_SUCCESS) {
        return 1;
    }
    return (type & CL_DEVICE_TYPE_CPU) != 0 ? 16 : 1;
}

size_t roundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

std::string queryDeviceName(const OpenClApi& cl, cl_device_id device) {
    size_t size = 0;
    if (cl.clGetDeviceInfo(device, CL_DEVICE_NAME, 0, nullptr, &size) != CL_SUCCESS || size == 0) {
        return "unknown";
    }
    std::string name(size, '\0');
    if (cl.clGetDeviceInfo(device, CL_DEVICE_NAME, size, name.data(), nullptr) != CL_SUCCESS) {
        return "unknown";
    }
    name.resize(std::strlen(name.c_str()));
    return name;
}

// A text property of the device; empty when the driver gives none.
std::string deviceText(const OpenClApi& cl, cl_device_id device, cl_device_info what) {
    size_t size = 0;
    if (cl.clGetDeviceInfo(device, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
    std::string text(size, '\0');
    if (cl.clGetDeviceInfo(device, what, size, text.data(), nullptr) != CL_SUCCESS) return {};
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Uploads a continuous host matrix to the start of `buffer`, blocking.
cl_int upload(const OpenClApi& cl, cl_command_queue queue, cl_mem buffer, const cv::Mat& host) {
    return cl.clEnqueueWriteBuffer(queue, buffer, CL_TRUE, 0, host.rows * host.step[0], host.data,
                                   0, nullptr, nullptr);
}

// Writes `fill(view)` straight into the first bytes of `buffer`, mapped for writing: `view` is a
// `size` x `type` header on the mapped memory, which fill must not reallocate. Where the device
// shares the host's memory (PoCL, the phones' GPUs), nothing is copied beside what fill writes.
template <typename Fill>
bool writeMapped(const OpenClApi& cl, cl_command_queue queue, cl_mem buffer, cv::Size size,
                 int type, Fill&& fill) {
    const size_t bytes = size_t(size.width) * size_t(size.height) * CV_ELEM_SIZE(type);
    cl_int status = CL_SUCCESS;
    void* mapped = cl.clEnqueueMapBuffer(queue, buffer, CL_TRUE, CL_MAP_WRITE_INVALIDATE_REGION, 0,
                                         bytes, 0, nullptr, nullptr, &status);
    if (status != CL_SUCCESS || mapped == nullptr) return false;
    bool filled = false;
    try {
        cv::Mat view(size, type, mapped);
        fill(view);
        filled = view.data == mapped;
    } catch (...) {
        cl.clEnqueueUnmapMemObject(queue, buffer, mapped, 0, nullptr, nullptr);
        throw;
    }
    const bool unmapped =
        cl.clEnqueueUnmapMemObject(queue, buffer, mapped, 0, nullptr, nullptr) == CL_SUCCESS;
    return filled && unmapped;
}

}  // namespace

PointBlur::~PointBlur() = default;

void PointBlur::release() {
    m_layered.release();
    m_layeredOnDevice = false;
    m_layeredMissing = false;
    // The objects go in the reverse of their declaration: buffers, kernel, queue, context, program.
    { const Objects released = std::exchange(m_objects, Objects()); }
    m_device = nullptr;
    setCapacity(0, 0);
    m_itemPixels = 1;
    m_deviceName.clear();
    m_mask_mat.release();
    m_committedPixels = 0;
    m_bufferPixels = 0;
    m_sizedForScene = false;
}

bool PointBlur::failInit(const char* line) {
    ZEB_LOGE(kTagLibs, "%s", line);
    m_failure = line;
    while (!m_failure.empty() && m_failure.back() == '\n') m_failure.pop_back();
    return false;
}

bool PointBlur::init(int width, int height, bool anyDevice, const std::string& cacheDir) {
    // The driver loads, compiles and builds the code for the work-group size in here.
    const KeptSignalHandlers keep;
    std::string loadFailure;
    m_cl = loadOpenCl(loadFailure);
    if (m_cl == nullptr) {
        m_failure = loadFailure;
        return false;
    }
    cl_platform_id platform = nullptr;
    if (!findPlatform(platform) || !findDevice(platform, anyDevice) || !createContext()) {
        return false;
    }
    ProgramCache cache = programCache(cacheDir);
    if (!buildProgram(cache) || !createQueue() || !createKernel() ||
        !createBuffers(width, height)) {
        return false;
    }
    // Drivers commit device memory at its first use. A dispatch over an empty image, in which every
    // work item returns at once, makes that happen here, where a failure is a clean init failure,
    // and lets the driver build the code for the work-group size before the first render.
    if (!dispatch(0, 0, 0)) return failInit("Can not commit the device buffers\n");
    // Taken after the dispatch: a driver that builds the code for the work-group size at the first
    // launch (PoCL) keeps that code in the binary too.
    if (cache.enabled()) {
        const std::vector<uint8_t> binary =
            cache.miss() != ProgramCache::Miss::kNone ? programBinary() : std::vector<uint8_t>();
        cache.finish("OpenCL kernel cache", &binary);
    }

    setCapacity(width, height);
    m_deviceName = queryDeviceName(*m_cl, m_device);
    ZEB_LOGE(kTagLibs, "PointBlur::init success!");
    return true;
}

bool PointBlur::findPlatform(cl_platform_id& platform) {
    cl_uint platformCount = 0;
    if (m_cl->clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0) {
        return failInit("Couldn't find any platforms.");
    }
    std::vector<cl_platform_id> platforms(platformCount);
    if (m_cl->clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS) {
        return failInit("Couldn't find any platforms.");
    }

    // Only informative: the first platform is used whatever the scan finds.
    bool fp64 = false;
    for (cl_uint i = 0; i < platformCount && !fp64; ++i) {
        size_t size = 0;
        if (m_cl->clGetPlatformInfo(platforms[i], CL_PLATFORM_EXTENSIONS, 0, nullptr, &size) !=
            CL_SUCCESS) {
            perror("Couldn't read extension data.\n");
            m_failure = "Couldn't read extension data.";
            return false;
        }
        std::vector<char> extensions(size + 1, '\0');
        m_cl->clGetPlatformInfo(platforms[i], CL_PLATFORM_EXTENSIONS, size, extensions.data(),
                                nullptr);
        ZEB_LOGE(kTagLibs, "Platform %d supports extensions: %s\n", static_cast<int>(i),
                 extensions.data());
        fp64 = std::strstr(extensions.data(), "cl_khr_fp64") != nullptr;
    }
    if (!fp64) {
        ZEB_LOGE(kTagLibs, "No platforms support the %s extension.\n", "cl_khr_fp64");
    }
    platform = platforms[0];
    return true;
}

bool PointBlur::findDevice(cl_platform_id platform, bool anyDevice) {
    cl_uint gpuCount = 0;
    if (m_cl->clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 0, nullptr, &gpuCount) == CL_SUCCESS) {
        if (m_cl->clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &m_device, nullptr) !=
            CL_SUCCESS) {
            return failInit("Can not  get device");
        }
    } else if (anyDevice && m_cl->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &m_device,
                                                 nullptr) == CL_SUCCESS) {
        ZEB_LOGE(kTagLibs, "No GPU device, using OpenCL device: %s",
                 queryDeviceName(*m_cl, m_device).c_str());
    } else {
        m_device = nullptr;
        return failInit("Can not get device num");
    }

    size_t imageSupportSize = 0;
    if (m_cl->clGetDeviceInfo(m_device, CL_DEVICE_IMAGE_SUPPORT, 0, nullptr, &imageSupportSize) !=
        CL_SUCCESS) {
        ZEB_LOGE(kTagLibs, "Can not support Image format");
    }
    m_itemPixels = itemPixels(*m_cl, m_device);
    fitDeviceToCores();
    m_layeredOnDevice = layeredPassesOnDevice(*m_cl, m_device);
    ZEB_LOGD(kTagLibs, "PointBlur: the layered passes run on the %s",
             m_layeredOnDevice ? "device" : "host");
    return true;
}

void PointBlur::fitDeviceToCores() {
    // A CPU driver runs work groups on threads of its own, one per core of the machine whatever
    // cores the process may use (PoCL): on fewer cores they take turns, each wake-up and hand-over
    // costs a switch, and they crowd out OpenCV's workers around the blur. A sub-device of as
    // many compute units as there are cores keeps the driver to that many threads. A GPU's
    // compute units are not the host's cores: it stays whole, as does a device that cannot be
    // partitioned.
    cl_device_type type = 0;
    cl_uint units = 0;
    if (m_cl->clCreateSubDevices == nullptr ||
        m_cl->clGetDeviceInfo(m_device, CL_DEVICE_TYPE, sizeof type, &type, nullptr) !=
            CL_SUCCESS ||
        (type & CL_DEVICE_TYPE_CPU) == 0 ||
        m_cl->clGetDeviceInfo(m_device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units,
                              nullptr) != CL_SUCCESS) {
        return;
    }
    const int cores = usableCores();
    if (cl_uint(cores) >= units) return;
    // One sub-device per device and core count for the life of the process, shared by its
    // engines: PoCL's threads can still be finishing a command of a sub-device that is released
    // and made again (seen to crash it when engines come and go).
    static std::mutex lock;
    static std::map<std::pair<cl_device_id, int>, cl_device_id> made;
    const std::lock_guard<std::mutex> guard(lock);
    cl_device_id& part = made[{m_device, cores}];
    if (part == nullptr) {
        const cl_device_partition_property counts[] = {CL_DEVICE_PARTITION_BY_COUNTS,
                                                       cl_device_partition_property(cores),
                                                       CL_DEVICE_PARTITION_BY_COUNTS_LIST_END, 0};
        cl_uint count = 0;
        const cl_int status = m_cl->clCreateSubDevices(m_device, counts, 1, &part, &count);
        if (status != CL_SUCCESS || count != 1) {
            part = nullptr;
            ZEB_LOGD(kTagLibs, "OpenCL: the device stays whole (%u compute units, error %d)",
                     units, static_cast<int>(status));
            return;
        }
    }
    m_device = part;
    ZEB_LOGD(kTagLibs, "OpenCL: %d of the device's %u compute units, one per core", cores, units);
}

bool PointBlur::createContext() {
    cl_int status = CL_SUCCESS;
    m_objects.context =
        ClContext(*m_cl, m_cl->clCreateContext(nullptr, 1, &m_device, nullptr, nullptr, &status));
    if (status != CL_SUCCESS) return failInit("Can not create context\n");
    return true;
}

ProgramCache PointBlur::programCache(const std::string& folder) const {
    if (folder.empty()) return ProgramCache(std::string(), kOpenClCacheFile, ProgramKey());
    ProgramKey key;
    key.device = queryDeviceName(*m_cl, m_device);
    key.driver = deviceText(*m_cl, m_device, CL_DEVICE_VERSION) + ", driver " +
                 deviceText(*m_cl, m_device, CL_DRIVER_VERSION);
    key.kernel = hashText(buildOptions(m_itemPixels), hashText(programSource()));
    return ProgramCache(folder, kOpenClCacheFile, key);
}

bool PointBlur::buildProgram(ProgramCache& cache) {
    const std::string options = buildOptions(m_itemPixels);
    std::vector<uint8_t> binary;
    if (cache.load(binary)) {
        const unsigned char* bytes = binary.data();
        const size_t length = binary.size();
        cl_int binaryStatus = CL_SUCCESS;
        cl_int status = CL_SUCCESS;
        ClProgram program(
            *m_cl, m_cl->clCreateProgramWithBinary(m_objects.context.get(), 1, &m_device, &length,
                                                   &bytes, &binaryStatus, &status));
        const char* call = "clCreateProgramWithBinary";
        if (program.get() != nullptr && status == CL_SUCCESS && binaryStatus == CL_SUCCESS) {
            call = "clBuildProgram";
            status = m_cl->clBuildProgram(program.get(), 1, &m_device, options.c_str(), nullptr,
                                          nullptr);
        } else if (status == CL_SUCCESS) {
            status = binaryStatus;
        }
        if (status == CL_SUCCESS) {
            m_objects.program = std::move(program);
            return true;
        }
        cache.refuse(std::string(call) + ": error " + std::to_string(status));
    }

    cl_int status = CL_SUCCESS;
    const char* source = programSource().c_str();
    const size_t sourceLength = programSource().size();
    m_objects.program =
        ClProgram(*m_cl, m_cl->clCreateProgramWithSource(m_objects.context.get(), 1, &source,
                                                         &sourceLength, &status));
    const cl_program program = m_objects.program.get();
    if (program == nullptr && status != CL_SUCCESS) {
        return failInit("Can not create opencl program\n");
    }
    if (m_cl->clBuildProgram(program, 1, &m_device, options.c_str(), nullptr, nullptr) !=
        CL_SUCCESS) {
        size_t logSize = 0;
        m_cl->clGetProgramBuildInfo(program, m_device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
        std::vector<char> buildLog(logSize + 1, '\0');
        m_cl->clGetProgramBuildInfo(program, m_device, CL_PROGRAM_BUILD_LOG, logSize,
                                    buildLog.data(), nullptr);
        ZEB_LOGE(kTagLibs, "%s", buildLog.data());
        m_failure = "the OpenCL program does not build";
        return false;
    }
    return true;
}

std::vector<uint8_t> PointBlur::programBinary() const {
    const cl_program program = m_objects.program.get();
    size_t size = 0;
    if (m_cl->clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr) !=
            CL_SUCCESS ||
        size == 0) {
        return {};
    }
    std::vector<uint8_t> binary(size);
    unsigned char* bytes = binary.data();
    if (m_cl->clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof bytes, &bytes, nullptr) !=
        CL_SUCCESS) {
        return {};
    }
    return binary;
}

bool PointBlur::createQueue() {
    cl_int status = CL_SUCCESS;
    m_objects.queue =
        ClQueue(*m_cl, m_cl->clCreateCommandQueue(m_objects.context.get(), m_device, 0, &status));
    if (status != CL_SUCCESS) return failInit("Can not create command queue\n");
    return true;
}

bool PointBlur::createKernel() {
    cl_int status = CL_SUCCESS;
    m_objects.kernel =
        ClKernel(*m_cl, m_cl->clCreateKernel(m_objects.program.get(), "blur_kl", &status));
    if (status != CL_SUCCESS) return failInit("failed to create pdiffhkernel\n");
    return true;
}

bool PointBlur::createBuffers(int width, int height) {
    // The largest framed working image the capacity rule admits (depthFitsBuffers).
    const size_t framedPixels = size_t(uint64_t(width) * uint64_t(height) / 3);
    const char* failure = nullptr;
    return makeImageBuffers(framedPixels, failure) || failInit(failure);
}

bool PointBlur::makeImageBuffers(size_t framedPixels, const char*& failure) {
    // The mask table's buffer too when there is none yet. The image buffers hold exactly the
    // framed image's bytes each: blur_kl reads nothing past the last pixel of the
    // framed image (its windows end inside the frame; sharpColumns' 32-byte rows end within the
    // next row, and the last row it reads lies inside the frame).
    struct BufferStep {
        ClMem* buffer;
        size_t bytes;
        const char* failure;
    };
    const BufferStep steps[] = {
        {&m_objects.coc, 4 * framedPixels, "Can not create m_coc_mem\n"},
        {&m_objects.result, 12 * framedPixels, "Can not create m_refocus_mem\n"},
        {&m_objects.source, 12 * framedPixels, "Can not create m_source_mem\n"},
        {&m_objects.mask, kMaskTableBytes, "Can not create m_mask_mem\n"},
        {&m_objects.radius, framedPixels, "Can not create m_radius_mem\n"},
    };
    for (const BufferStep& step : steps) {
        if (step.buffer == &m_objects.mask && m_objects.mask) continue;  // made once, at init
        // Host-accessible memory, as on the unified memory of phone GPUs; drivers that would
        // otherwise defer the allocation (PoCL aborts when that later fails) make it here.
        cl_int status = CL_SUCCESS;
        const cl_mem buffer =
            m_cl->clCreateBuffer(m_objects.context.get(), CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR,
                                 std::max<size_t>(step.bytes, 4), nullptr, &status);
        if (status != CL_SUCCESS) {
            failure = step.failure;
            return false;
        }
        *step.buffer = ClMem(*m_cl, buffer);
    }
    m_bufferPixels = framedPixels;
    return true;
}

bool PointBlur::fitBuffers(cv::Size framed) {
    const size_t pixels = size_t(framed.area());
    // The buffers of the capacity go at the first scene; later ones only grow them.
    if (m_sizedForScene && pixels <= m_bufferPixels) return true;
    // The old buffers go first, so that the device never holds both.
    for (ClMem* buffer :
         {&m_objects.radius, &m_objects.source, &m_objects.result, &m_objects.coc}) {
        buffer->reset();
    }
    m_bufferPixels = 0;
    m_committedPixels = 0;
    m_sizedForScene = true;
    const char* failure = nullptr;
    // Committed by an empty dispatch, as at init, so that a failure is met here.
    if (!makeImageBuffers(pixels, failure) || !dispatch(0, 0, 0)) {
        ZEB_LOGE(kTagLibs, "Can not make the device buffers for %d x %d framed pixels: %s",
                 framed.width, framed.height, failure != nullptr ? failure : "commit failed\n");
        for (ClMem* buffer :
             {&m_objects.radius, &m_objects.source, &m_objects.result, &m_objects.coc}) {
            buffer->reset();
        }
        m_bufferPixels = 0;
        return false;
    }
    return true;
}

bool PointBlur::dispatch(cl_int borderedWidth, cl_int borderedHeight, cl_int maxBlurRadius) {
    // A driver may compile again at a launch.
    const KeptSignalHandlers keep;
    const cl_kernel kernel = m_objects.kernel.get();
    const cl_mem radius = m_objects.radius.get();
    const cl_mem source = m_objects.source.get();
    const cl_mem result = m_objects.result.get();
    const cl_mem mask = m_objects.mask.get();
    const cl_mem coc = m_objects.coc.get();
    m_cl->clSetKernelArg(kernel, 0, sizeof(cl_mem), &radius);
    m_cl->clSetKernelArg(kernel, 1, sizeof(cl_mem), &source);
    m_cl->clSetKernelArg(kernel, 2, sizeof(cl_mem), &result);
    m_cl->clSetKernelArg(kernel, 3, sizeof(cl_int), &borderedWidth);
    m_cl->clSetKernelArg(kernel, 4, sizeof(cl_int), &borderedHeight);
    m_cl->clSetKernelArg(kernel, 5, sizeof(cl_mem), &mask);
    m_cl->clSetKernelArg(kernel, 6, sizeof(cl_mem), &coc);
    m_cl->clSetKernelArg(kernel, 7, sizeof(cl_int), &maxBlurRadius);
    // One work-group size for every dispatch, so that the driver's code for it is made once.
    const size_t items = (size_t(std::max(borderedWidth, 1)) + m_itemPixels - 1) / m_itemPixels;
    const size_t global[2] = {roundUp(items, kWorkGroupSide),
                              roundUp(size_t(std::max(borderedHeight, 1)), kWorkGroupSide)};
    const size_t local[2] = {kWorkGroupSide, kWorkGroupSide};
    const cl_command_queue queue = m_objects.queue.get();
    if (m_cl->clEnqueueNDRangeKernel(queue, kernel, 2, nullptr, global, local, 0, nullptr,
                                     nullptr) != CL_SUCCESS) {
        return false;
    }
    return m_cl->clFinish(queue) == CL_SUCCESS;
}

zeb_status PointBlur::loadScene(const cv::Mat& source, const std::vector<cv::Mat>& masks,
                                int /*largestRadius*/) {
    // The frame is made in the device buffer itself.
    const cv::Size framed(source.cols + 2 * kBlurFrame, source.rows + 2 * kBlurFrame);
    if (!fitBuffers(framed)) return ZEB_ERROR_DEVICE;
    const auto frame = [&](cv::Mat& view) { frameImage(source, view); };
    if (!writeMapped(*m_cl, m_objects.queue.get(), m_objects.source.get(), framed, source.type(),
                     frame)) {
        ZEB_LOGE(kTagLibs, "%s", "fail to write m_source_memt\n");
        return ZEB_ERROR_DEVICE;
    }
    packMaskTable(masks, m_mask_mat);
    if (upload(*m_cl, m_objects.queue.get(), m_objects.mask.get(), m_mask_mat) != CL_SUCCESS) {
        ZEB_LOGE(kTagLibs, "%s", "fail to write m_mask_mem\n");
        return ZEB_ERROR_DEVICE;
    }
    commitRenderBuffers(source.size());
    return ZEB_OK;
}

zeb_status PointBlur::blurScene(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result) {
    return blurSceneRead(coc, maxBlurRadius, result, [&](const cv::Mat& blurred) {
        result.create(blurred.size(), CV_32FC3);
        cv::parallel_for_(cv::Range(0, blurred.rows), [&](const cv::Range& band) {
            blurred.rowRange(band.start, band.end).copyTo(result.rowRange(band.start, band.end));
        });
    });
}

zeb_status PointBlur::blurSceneRead(const cv::Mat& coc, int maxBlurRadius, cv::Mat&,
                                    const ResultReader& read) {
    // The framed CoC map and the radius map made from it are written into the device buffers,
    // mapped, on the worker threads: no host copy of either waits for a blocking transfer.
    const cv::Size framed(coc.cols + 2 * kBlurFrame, coc.rows + 2 * kBlurFrame);
    const cl_command_queue queue = m_objects.queue.get();
    bool inRange = true;
    const char* failure = nullptr;
    const bool cocWritten =
        writeMapped(*m_cl, queue, m_objects.coc.get(), framed, CV_32FC1, [&](cv::Mat& framedCoc) {
            frameImage(coc, framedCoc);
            const bool radiusWritten = writeMapped(
                *m_cl, queue, m_objects.radius.get(), framed, CV_8UC1,
                [&](cv::Mat& radius) { inRange = radiusMap(framedCoc, maxBlurRadius, radius); });
            if (!radiusWritten) failure = "fail to write m_radius_mem\n";
        });
    if (!cocWritten && failure == nullptr) failure = "fail to write m_coc_memt\n";
    if (failure != nullptr) {
        ZEB_LOGE(kTagLibs, "%s", failure);
        return ZEB_ERROR_DEVICE;
    }
    if (!inRange) return ZEB_ERROR_INVALID_ARGUMENT;

    if (!dispatch(framed.width, framed.height, maxBlurRadius)) {
        ZEB_LOGE(kTagLibs, "failed to finish execute kernel \n");
        return ZEB_ERROR_DEVICE;
    }

    // The unwritten frame stays on the device: the rows of the inner rectangle are mapped and
    // their inner pixels read where they lie (where the device shares the host's memory, the
    // mapping itself copies nothing).
    const cv::Size size = coc.size();
    const size_t rowBytes = size_t(framed.width) * 3 * sizeof(float);
    cl_int status = CL_SUCCESS;
    void* mapped = m_cl->clEnqueueMapBuffer(m_objects.queue.get(), m_objects.result.get(), CL_TRUE,
                                            CL_MAP_READ, kBlurFrame * rowBytes,
                                            size.height * rowBytes, 0, nullptr, nullptr, &status);
    if (status != CL_SUCCESS || mapped == nullptr) {
        ZEB_LOGE(kTagLibs, "failed to read result\n");
        return ZEB_ERROR_DEVICE;
    }
    const cv::Mat rows(size.height, framed.width, CV_32FC3, mapped, rowBytes);
    const cv::Mat inner = rows.colRange(kBlurFrame, kBlurFrame + size.width);
    try {
        read(inner);
    } catch (...) {
        m_cl->clEnqueueUnmapMemObject(m_objects.queue.get(), m_objects.result.get(), mapped, 0,
                                      nullptr, nullptr);
        throw;
    }
    if (m_cl->clEnqueueUnmapMemObject(m_objects.queue.get(), m_objects.result.get(), mapped, 0,
                                      nullptr, nullptr) != CL_SUCCESS) {
        ZEB_LOGE(kTagLibs, "failed to read result\n");
        return ZEB_ERROR_DEVICE;
    }
    return ZEB_OK;
}

zeb_status PointBlur::layeredFields(const cv::Mat& exposure, const cv::Mat& radius,
                                    const ApertureTaps& taps, double exposureGain,
                                    LayeredFields& fields) {
    if (!ready() || !m_layeredOnDevice || m_layeredMissing || taps.maxRadius < 1) {
        return BlurEngine::layeredFields(exposure, radius, taps, exposureGain, fields);
    }
    if (!m_layered.ready() && !m_layered.init(*m_cl, m_objects.context.get(),
                                              m_objects.queue.get(), m_objects.program.get())) {
        ZEB_LOGE(kTagLibs, "the OpenCL program has no layered passes: they run on the host");
        m_layeredMissing = true;
        return BlurEngine::layeredFields(exposure, radius, taps, exposureGain, fields);
    }
    // A driver may compile again at a launch.
    const KeptSignalHandlers keep;
    return m_layered.run(exposure, radius, taps, exposureGain, fields) ? ZEB_OK
                                                                        : ZEB_ERROR_DEVICE;
}

void PointBlur::commitRenderBuffers(cv::Size work) {
    // The first render would otherwise fault in the pages of the result, CoC and radius buffers
    // as it writes them; a scene of a size already committed needs nothing.
    const cv::Size framed(work.width + 2 * kBlurFrame, work.height + 2 * kBlurFrame);
    if (framed.area() <= m_committedPixels) return;
    const auto clear = [](cv::Mat& view) { view.setTo(cv::Scalar::all(0)); };
    const bool committed =
        writeMapped(*m_cl, m_objects.queue.get(), m_objects.result.get(), framed, CV_32FC3,
                    clear) &&
        writeMapped(*m_cl, m_objects.queue.get(), m_objects.coc.get(), framed, CV_32FC1, clear) &&
        writeMapped(*m_cl, m_objects.queue.get(), m_objects.radius.get(), framed, CV_8UC1, clear);
    // Only a cost saved: a failure here is met, and reported, by the render.
    if (committed) m_committedPixels = framed.area();
}

}  // namespace zeb
