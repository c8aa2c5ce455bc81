// The OpenCL point-blur engine: owns every OpenCL object of the library and runs the
// variable-radius aperture blur `blur_kl` on a working-resolution image.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "blur/blur_engine.h"
#include "blur/opencl_api.h"
#include "blur/opencl_layered.h"
#include "blur/opencl_objects.h"
#include "blur/program_cache.h"

namespace zeb {

// Name of the OpenCL program's file in the cache folder.
inline constexpr char kOpenClCacheFile[] = "zeb_blur_kl.opencl";

class PointBlur final : public BlurEngine {
  public:
    PointBlur() : BlurEngine("OpenCL") {}
    ~PointBlur() override;

    // Loads OpenCL and creates context, queue, program, kernel and buffers for images of width x
    // height pixels on the first GPU device of the first platform, or, with `anyDevice`, on its
    // first device of any type when it has no GPU. Logs the failing step and returns false when
    // any of them cannot be made. With a `cacheDir`, the built program is kept there
    // (kOpenClCacheFile) and taken from there when it was built for this device, driver and
    // kernel; one line says which.
    bool init(int width, int height, bool anyDevice, const std::string& cacheDir = std::string());

    // Releases every OpenCL object: back to the state before init.
    void release();

    // "opencl:" and the name of the OpenCL device, once init has succeeded.
    std::string name() const override { return "opencl:" + m_deviceName; }

    // Name of the OpenCL device, once init has succeeded.
    const std::string& deviceName() const { return m_deviceName; }

    // Why init failed: the failing step's line, without its line break.
    const std::string& initFailure() const { return m_failure; }

    // The layered fields, on the device where it gathers them faster than the host passes (a
    // GPU), else on the host (BlurEngine::layeredFields). The property
    // "sys.zeb.refocus.opencl.layered", read at init, forces the choice: "device" or "host".
    zeb_status layeredFields(const cv::Mat& exposure, const cv::Mat& radius,
                             const ApertureTaps& taps, double exposureGain,
                             LayeredFields& fields) override;

    // Whether layeredFields runs its passes on the device.
    bool layeredOnDevice() const { return m_layeredOnDevice; }

  private:
    friend class PointBlurTestAccess;

    // Frames and uploads the source, packs and uploads the masks, and writes the render buffers'
    // pages for a new working size.
    zeb_status loadScene(const cv::Mat& source, const std::vector<cv::Mat>& masks,
                         int largestRadius) override;
    // Frames the CoC map and derives the radius map in the mapped device buffers, dispatches and
    // reads the blur into `result`.
    zeb_status blurScene(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result) override;
    // The same, handing the mapped result to `read` where it lies.
    zeb_status blurSceneRead(const cv::Mat& coc, int maxBlurRadius, cv::Mat& scratch,
                             const ResultReader& read) override;

    // The steps of init, in their order; each logs its failure (failInit) and returns false.
    // The first platform, after a scan of every platform's extensions that is only logged.
    bool findPlatform(cl_platform_id& platform);
    // Its first GPU, or with `anyDevice` its first device when it has no GPU; the work-item width.
    bool findDevice(cl_platform_id platform, bool anyDevice);
    // On a CPU device with more compute units than the cores the engine may use, a sub-device of
    // that many units in place of the device; any other device stays whole.
    void fitDeviceToCores();
    bool createContext();
    // The program of blur_kl.cl with the layout constants, from the cache's binary when it has
    // one the driver takes; logs the build log when it fails.
    bool buildProgram(ProgramCache& cache);
    // The cache of this device's programs in `folder` (off when it is empty).
    ProgramCache programCache(const std::string& folder) const;
    // The built program's binary for the cache; empty when the driver gives none.
    std::vector<uint8_t> programBinary() const;
    bool createQueue();
    bool createKernel();
    // The five buffers, the four image buffers for the largest working image of width x height.
    bool createBuffers(int width, int height);
    // The four image buffers for `framedPixels` framed pixels (and the mask table's, once); false
    // with the failing step's line.
    bool makeImageBuffers(size_t framedPixels, const char*& failure);
    // Image buffers that hold a framed image of `framed`: made for the scene in place of the
    // capacity's at the first scene, and again whenever a scene needs more; logs and returns
    // false when they cannot be made (the next scene tries again).
    bool fitBuffers(cv::Size framed);
    // Logs `line` as the reason init fails and returns false.
    bool failInit(const char* line);
    // Runs blur_kl over a bordered image of the given size with the buffers as they are.
    bool dispatch(cl_int borderedWidth, cl_int borderedHeight, cl_int maxBlurRadius);
    // Writes the render buffers' pages for a working size once, at the scene rather than at
    // the first render.
    void commitRenderBuffers(cv::Size work);

    // Entry points of the OpenCL library; null until init has loaded one.
    const OpenClApi* m_cl = nullptr;
    cl_device_id m_device = nullptr;
    // Every OpenCL object of the engine, released in the reverse of this order.
    struct Objects {
        ClProgram program;
        ClContext context;
        ClQueue queue;
        ClKernel kernel;
        ClMem radius;  // the framed radius map, 8-bit
        ClMem mask;    // the packed mask table
        ClMem source;  // the framed exposure image
        ClMem result;  // the framed blur
        ClMem coc;     // the framed CoC map
    };
    Objects m_objects;
    // The layered passes' kernels and buffers, made at their first use; released before the
    // objects above.
    OpenClLayeredFields m_layered;
    bool m_layeredOnDevice = false;
    // Set once the program was found to hold no layered kernels.
    bool m_layeredMissing = false;
    cv::Mat m_mask_mat;
    // Framed pixels of the result, CoC and radius buffers written once (commitRenderBuffers).
    int m_committedPixels = 0;
    // Framed pixels the image buffers hold, and whether a scene has sized them.
    size_t m_bufferPixels = 0;
    bool m_sizedForScene = false;

    // Pixels of a row per work item of blur_kl, chosen by the device type.
    size_t m_itemPixels = 1;
    std::string m_deviceName;
    std::string m_failure;
};

}  // namespace zeb
