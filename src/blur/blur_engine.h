// The contract of a point-blur engine: the variable-radius aperture blur of a working-resolution
// image by a CoC map, as the kernel blur_kl.cl defines it. Every engine (OpenCL, CPU) gives the
// same pixels within float rounding, refuses the same calls with the same lines (tag "zeb_libs"),
// and obeys one capacity rule. The checks live here, once; an engine only loads a scene and
// blurs it. Every operation answers with the library's status: ZEB_ERROR_INVALID_ARGUMENT for a
// refused call, ZEB_ERROR_INVALID_STATE before the engine is ready or a scene is loaded,
// ZEB_ERROR_DEVICE for a fault of the device.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "blur/layered_fields.h"
#include "zeb/engine.h"

namespace zeb {

class BlurEngine {
  public:
    virtual ~BlurEngine() = default;
    BlurEngine(const BlurEngine&) = delete;
    BlurEngine& operator=(const BlurEngine&) = delete;

    // What renders: "opencl:<device name>" or "cpu".
    virtual std::string name() const = 0;

    // True where the blur runs on a device of its own (OpenCL, Vulkan) and leaves OpenCV's
    // workers free while it works; the CPU engine's blur runs on them.
    virtual bool blursOnDevice() const { return true; }

    // True once the engine is sized and usable.
    bool ready() const { return m_width > 0; }

    // True when a working image of workWidth x workHeight, with its frame, fits the capacity the
    // engine was made for (depthFitsBuffers); false before it is ready.
    bool fits(int workWidth, int workHeight) const;

    // Blurs `source` (CV_32FC3) by the CoC map `coc` (CV_32FC1, [0, 1]) with the aperture masks
    // (mask k: (2k + 1)^2, CV_32FC3) and the largest radius `maxBlurRadius` (0 to kMaxBlurRadius).
    // On success `result` is a new CV_32FC3 image of the source's size; on failure, logged, it is
    // left as it was. Radius 0 copies the source and needs no ready engine.
    zeb_status run(const cv::Mat& source, const cv::Mat& coc, const std::vector<cv::Mat>& masks,
                   int maxBlurRadius, cv::Mat& result);

    // The same blur in two steps, for renders of one scene by many CoC maps: setScene loads the
    // source and the masks once (they must stay unchanged until the next setScene); render
    // blurs the scene by a CoC map into `result`, made or reused at the source's size (its pixels
    // are undefined after a failure). Both refuse, log and fail as run does; a run in between
    // replaces the scene, and render then waits for the next setScene.
    zeb_status setScene(const cv::Mat& source, const std::vector<cv::Mat>& masks);
    zeb_status render(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result);
    // Receives a render's result (CV_32FC3, the source's size, its rows maybe apart), which is
    // valid only during the call.
    using ResultReader = std::function<void(const cv::Mat& blurred)>;
    // render, handing the result to `read` where it lies: in the device's mapped buffer where
    // the engine can, else in `scratch` (made or reused at the source's size). `read` is not
    // called after a failure; what it throws goes to the caller.
    zeb_status render(const cv::Mat& coc, int maxBlurRadius, cv::Mat& scratch,
                      const ResultReader& read);

    // The working-size fields of the layered render of `exposure` (CV_32FC3) by the signed radius
    // map `radius` (CV_32FC1, signedRadius) with the aperture taps and the highlight gain:
    // makeLayeredFields. ZEB_ERROR_INVALID_STATE, after logging, before the engine is ready.
    // This engine's passes
    // run on the host, on OpenCV's workers; an engine may run them on its device instead, giving
    // the same fields within the tolerance its blur keeps.
    virtual zeb_status layeredFields(const cv::Mat& exposure, const cv::Mat& radius,
                                     const ApertureTaps& taps, double exposureGain,
                                     LayeredFields& fields);

  protected:
    // `kind` names the engine in the line of a call before it is ready ("OpenCL", "CPU engine").
    explicit BlurEngine(const char* kind) : m_kind(kind) {}

    // Sizes the engine for images of width x height (the capacity rule), which makes it ready;
    // 0 x 0 makes it unready again and forgets the scene.
    void setCapacity(int width, int height);

    // The engine's own work, called only after the checks have passed. loadScene takes a checked
    // source and masks for renders up to `largestRadius`; blurScene blurs the loaded scene by a
    // checked CoC map with 1 <= maxBlurRadius <= largestRadius into `result`. Both log what
    // fails: a device fault (ZEB_ERROR_DEVICE), a CoC above 1 (ZEB_ERROR_INVALID_ARGUMENT).
    virtual zeb_status loadScene(const cv::Mat& source, const std::vector<cv::Mat>& masks,
                                 int largestRadius) = 0;
    virtual zeb_status blurScene(const cv::Mat& coc, int maxBlurRadius, cv::Mat& result) = 0;
    // blurScene, handing the result to `read`; by default blurScene into `scratch`, then read.
    virtual zeb_status blurSceneRead(const cv::Mat& coc, int maxBlurRadius, cv::Mat& scratch,
                                     const ResultReader& read);

  private:
    // ZEB_ERROR_INVALID_STATE, after logging, unless the engine is ready.
    zeb_status checkReady() const;

    const char* m_kind;
    int m_width = 0;
    int m_height = 0;
    // The scene that setScene loaded, for the checks of its renders.
    cv::Mat m_source;
    std::vector<cv::Mat> m_masks;
    bool m_sceneReady = false;
};

}  // namespace zeb
