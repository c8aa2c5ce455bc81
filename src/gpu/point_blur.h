// The GPU point-blur engine: owns every OpenCL object of the library and runs the variable-radius
// aperture blur `blur_kl` on a working-resolution image.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "gpu/blur_inputs.h"
#include "gpu/opencl_api.h"

namespace zeb {

class PointBlur {
  public:
    PointBlur() = default;
    ~PointBlur();
    PointBlur(const PointBlur&) = delete;
    PointBlur& operator=(const PointBlur&) = delete;

    // Loads OpenCL and creates context, queue, program, kernel and buffers for images of width x
    // height pixels on the first GPU device of the first platform, or, with `anyDevice`, on its
    // first device of any type when it has no GPU. Logs the failing step and returns false when
    // any of them cannot be made.
    bool init(int width, int height, bool anyDevice);

    // True once init has succeeded.
    bool ready() const { return m_radius_mem != nullptr; }

    // Releases every OpenCL object: back to the state before init.
    void release();

    // Name of the OpenCL device, once init has succeeded.
    const std::string& deviceName() const { return m_deviceName; }

    // Why init failed: the failing step's line, without its line break.
    const std::string& initFailure() const { return m_failure; }

    // True when a working image of workWidth x workHeight, with its frame, fits the buffers made
    // by init (depthFitsBuffers).
    bool fits(int workWidth, int workHeight) const;

    // Blurs `source` (CV_32FC3) by the CoC map `coc` (CV_32FC1, [0, 1]) with the aperture masks
    // (mask k: (2k + 1)^2, CV_32FC3) and the largest radius `maxBlurRadius` (0 to kMaxBlurRadius).
    // On success `result` is a new CV_32FC3 image of the source's size; on failure it is left as it
    // was.
    bool run(const cv::Mat& source, const cv::Mat& coc, const std::vector<cv::Mat>& masks,
             int maxBlurRadius, cv::Mat& result);

    // The same blur in two steps, for renders of one scene by many CoC maps: setScene uploads the
    // framed source and the mask table once (the engine keeps `source` and `masks` unchanged
    // until the next setScene); render uploads only the CoC and radius maps and reads the blur
    // straight into `result`, made or reused at the source's size (its pixels are undefined after
    // a failure). Both refuse, log and fail as run does.
    bool setScene(const cv::Mat& source, const std::vector<cv::Mat>& masks);
    bool render(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result);

  private:
    friend class PointBlurTestAccess;

    bool createKernel();
    // Logs `line` as the reason init fails and returns false.
    bool failInit(const char* line);
    // Runs blur_kl over a bordered image of the given size with the buffers as they are.
    bool dispatch(cl_int borderedWidth, cl_int borderedHeight, cl_int maxBlurRadius);
    void packMasks(const std::vector<cv::Mat>& masks);
    // Frames and uploads the source, then packs and uploads the masks.
    bool uploadScene(const cv::Mat& source, const std::vector<cv::Mat>& masks);
    // Writes the render buffers' pages for a working size once, at the scene rather than at
    // the first render.
    void commitRenderBuffers(cv::Size work);
    // Derives and uploads the radius map (and the scene between it and the CoC map, when given),
    // uploads the framed CoC map, dispatches and reads the blur into `result`.
    bool blur(const cv::Mat& coc, int maxBlurRadius, const cv::Mat* source,
              const std::vector<cv::Mat>* masks, cv::Mat& result);

    // Entry points of the OpenCL library; null until init has loaded one.
    const OpenClApi* m_cl = nullptr;
    cl_context m_context = nullptr;
    cl_device_id m_device = nullptr;
    cl_program m_program = nullptr;
    cl_command_queue m_queue = nullptr;
    cl_kernel m_kernel = nullptr;
    cl_mem m_coc_mem = nullptr;
    cl_mem m_refocus_mem = nullptr;
    cl_mem m_source_mem = nullptr;
    cl_mem m_mask_mem = nullptr;
    cl_mem m_radius_mem = nullptr;
    cv::Mat m_mask_mat;
    // Host side of the per-render uploads, kept across renders; the scene that setScene uploaded
    // (its framed source is made in the device buffer).
    cv::Mat m_framedCoc;
    cv::Mat m_radius;
    BlurScene m_scene;
    // Framed pixels of the result, CoC and radius buffers written once (commitRenderBuffers).
    int m_committedPixels = 0;

    // Size handed to init; bounds the working size (fits).
    int m_width = 0;
    int m_height = 0;
    // Pixels of a row per work item of blur_kl, chosen by the device type.
    size_t m_itemPixels = 1;
    std::string m_deviceName;
    std::string m_failure;
};

}  // namespace zeb
