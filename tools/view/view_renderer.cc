#include "view_renderer.h"

#include <algorithm>
#include <chrono>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "library_log.h"

namespace zeb::tools::view {

namespace {

// Pictures up to this size on their longer side are handed to the engine as they are; a larger
// photograph goes in reduced to it, as the page shows it smaller anyway (previews at another
// size and the save render bring their own source).
constexpr int kFirstSourceSide = 2048;

bool describe(const cv::Mat& m, int format, zeb_image& image) {
    return m.isContinuous() && zeb_image_init_packed(format, m.cols, m.rows, m.data,
                                                     m.total() * m.elemSize(), &image) == ZEB_OK;
}

}  // namespace

ViewRenderer::ViewRenderer(cv::Mat photo, cv::Mat depth)
    : m_photo(std::move(photo)), m_depth(std::move(depth)) {}

ViewRenderer::~ViewRenderer() { zeb_engine_destroy(m_engine); }

std::string ViewRenderer::lastError() const {
    char text[512];
    zeb_engine_get_last_error(m_engine, text, sizeof(text));
    return text;
}

bool ViewRenderer::start(const std::string& device, std::string& error) {
    zeb_engine_options options;
    zeb_engine_options_init(&options);
    options.device = device.empty() ? nullptr : device.c_str();
    beginLibraryCall();
    const zeb_status created = zeb_engine_create(&options, &m_engine);
    if (created != ZEB_OK) {
        error = std::string("cannot create the engine: ") + zeb_status_name(created) +
                (device.empty() ? " (--device cpu runs without OpenCL)" : "");
        return false;
    }
    m_device = zeb_engine_get_device(m_engine);

    const int side = std::max(m_photo.cols, m_photo.rows);
    cv::Mat first = m_photo;
    if (side > kFirstSourceSide) {
        cv::resize(m_photo, first, shownSize(m_photo.cols * kFirstSourceSide / side), 0, 0,
                   cv::INTER_AREA);
        m_reduced = first;
    }
    zeb_image photo;
    zeb_image depth;
    if (!describe(first, ZEB_FORMAT_BGRA, photo) || !describe(m_depth, ZEB_FORMAT_GRAY, depth)) {
        error = "cannot describe the photograph to the engine";
        return false;
    }
    if (zeb_engine_set_image(m_engine, &photo, &depth) != ZEB_OK) {
        error = "the engine refused the photograph: " + lastError();
        return false;
    }
    m_sourceSize = first.size();
    return true;
}

cv::Size ViewRenderer::shownSize(int width) const {
    const int w = std::clamp(width, 1, m_photo.cols);
    const int h = static_cast<int>(std::max<int64_t>(
        1, (static_cast<int64_t>(m_photo.rows) * w + m_photo.cols / 2) / m_photo.cols));
    return cv::Size(w, std::min(h, m_photo.rows));
}

cv::Mat ViewRenderer::photoAt(int width) const {
    const cv::Size size = shownSize(width);
    cv::Mat bgr;
    if (size == m_photo.size()) {
        cv::cvtColor(m_photo, bgr, cv::COLOR_BGRA2BGR);
    } else {
        cv::Mat reduced;
        cv::resize(m_photo, reduced, size, 0, 0, cv::INTER_AREA);
        cv::cvtColor(reduced, bgr, cv::COLOR_BGRA2BGR);
    }
    return bgr;
}

bool ViewRenderer::setMode(int mode) {
#ifdef ZEB_RENDER_LAYERED
    return zeb_engine_set_render_mode(m_engine, mode) == ZEB_OK;
#else
    return mode == kModeClassic;
#endif
}

bool ViewRenderer::applyLens(const Lens& lens, std::string& error) {
    if (lens == m_lens) return true;
    if (zeb_engine_set_aperture(m_engine, lens.blades, lens.rotation, lens.roundness) != ZEB_OK ||
        zeb_engine_set_highlights(m_engine, lens.highlights) != ZEB_OK ||
        zeb_engine_set_focus_range(m_engine, lens.range, lens.front, lens.behind) != ZEB_OK ||
        !setMode(lens.mode)) {
        error = "the lens settings were refused: " + lastError();
        // Some settings may have been taken: set them all again next time.
        m_lens.blades = -1;
        return false;
    }
    m_lens = lens;
    return true;
}

bool ViewRenderer::render(const RenderRequest& request, bool full, cv::Mat& bgr,
                          std::string& error) {
    if (!applyLens(request.lens, error)) return false;
    const cv::Size size = full ? m_photo.size() : shownSize(request.width);
    // The focus in pixels of the picture rendered.
    const int x = static_cast<int>(static_cast<int64_t>(request.x) * size.width / m_photo.cols);
    const int y = static_cast<int>(static_cast<int64_t>(request.y) * size.height / m_photo.rows);

    cv::Mat out(size, CV_8UC4);
    zeb_image output;
    if (!describe(out, ZEB_FORMAT_BGRA, output)) {
        error = "cannot describe the output to the engine";
        return false;
    }
    zeb_status rc;
    if (size == m_sourceSize) {
        rc = zeb_engine_render_preview(m_engine, x, y, request.fNumber, &output);
    } else {
        // Another size: the photograph at that size becomes the engine's source, rendered as the
        // picture to save is (the depth map and everything made from it stay).
        cv::Mat source = m_photo;
        if (size != m_photo.size()) {
            if (m_reduced.size() != size)
                cv::resize(m_photo, m_reduced, size, 0, 0, cv::INTER_AREA);
            source = m_reduced;
        }
        zeb_image photo;
        if (!describe(source, ZEB_FORMAT_BGRA, photo)) {
            error = "cannot describe the photograph to the engine";
            return false;
        }
        rc = zeb_engine_render_save(m_engine, &photo, x, y, request.fNumber, &output);
        if (rc == ZEB_OK) m_sourceSize = size;
    }
    if (rc != ZEB_OK) {
        error = std::string("the render failed (") + zeb_status_name(rc) + "): " + lastError();
        return false;
    }
    cv::cvtColor(out, bgr, cv::COLOR_BGRA2BGR);
    return true;
}

void ViewRenderer::acquire(std::unique_lock<std::mutex>& lock) {
    m_changed.wait(lock, [this] { return !m_busy; });
    m_busy = true;
}

void ViewRenderer::release() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy = false;
    }
    m_changed.notify_all();
}

Outcome ViewRenderer::preview(const RenderRequest& request, cv::Mat& bgr, double& ms,
                              std::string& error) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const uint64_t ticket = ++m_latestPreview;
        // Wakes the preview waiting before this one, which gives way.
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_busy || m_latestPreview != ticket; });
        if (m_latestPreview != ticket) return Outcome::Superseded;
        m_busy = true;
    }
    const auto start = std::chrono::steady_clock::now();
    beginLibraryCall();
    const bool ok = render(request, false, bgr, error);
    ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    release();
    return ok ? Outcome::Rendered : Outcome::Failed;
}

bool ViewRenderer::save(const RenderRequest& request, cv::Mat& bgr, double& ms,
                        std::string& error) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        acquire(lock);
    }
    const auto start = std::chrono::steady_clock::now();
    beginLibraryCall();
    const bool ok = render(request, true, bgr, error);
    ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    release();
    return ok;
}

}  // namespace zeb::tools::view
