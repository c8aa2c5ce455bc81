// The viewer's engine: renders previews at the size the page shows, and the picture to save at
// the photograph's full size. One render runs at a time; a preview asked for while another
// waits replaces it, so that a dragged slider renders its latest value, not every value it
// passed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>

#include "view_params.h"
#include "zeb/engine.h"

namespace zeb::tools::view {

enum class Outcome {
    Rendered,
    Superseded,  // a newer preview was asked for before this one could start
    Failed,
};

class ViewRenderer {
  public:
    // `photo`: the full-resolution photograph, BGRA; `depth`: its depth map at the working
    // resolution, 8-bit.
    ViewRenderer(cv::Mat photo, cv::Mat depth);
    ~ViewRenderer();
    ViewRenderer(const ViewRenderer&) = delete;
    ViewRenderer& operator=(const ViewRenderer&) = delete;

    // Creates the engine on `device` ("" for the library's choice) and hands it the photograph.
    bool start(const std::string& device, std::string& error);

    cv::Size photoSize() const { return m_photo.size(); }
    cv::Size depthSize() const { return m_depth.size(); }
    const cv::Mat& depthMap() const { return m_depth; }
    const std::string& deviceName() const { return m_device; }

    // The size a picture asked for at `width` is rendered at: the photograph's aspect ratio, at
    // most its own size.
    cv::Size shownSize(int width) const;

    // The photograph as it is, at shownSize(width), BGR.
    cv::Mat photoAt(int width) const;

    // Renders the preview `request` asks for into `bgr` at shownSize(request.width). `ms`: the
    // engine's time.
    Outcome preview(const RenderRequest& request, cv::Mat& bgr, double& ms, std::string& error);

    // Renders the picture to keep from the full-resolution photograph. Never superseded.
    bool save(const RenderRequest& request, cv::Mat& bgr, double& ms, std::string& error);

  private:
    bool applyLens(const Lens& lens, std::string& error);
    bool setMode(int mode);
    bool render(const RenderRequest& request, bool full, cv::Mat& bgr, std::string& error);
    std::string lastError() const;
    void acquire(std::unique_lock<std::mutex>& lock);
    void release();

    cv::Mat m_photo;
    cv::Mat m_depth;
    zeb_engine* m_engine = nullptr;
    std::string m_device;
    // The engine's source picture: its size, and the reduced photograph it was made from.
    cv::Size m_sourceSize;
    cv::Mat m_reduced;
    Lens m_lens;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_busy = false;
    uint64_t m_latestPreview = 0;
};

}  // namespace zeb::tools::view
