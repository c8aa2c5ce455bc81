// The exported refocus functions: validate the application's records, wrap them in matrix
// headers, call the engine facade and convert its BGR result into the requested layout.
#include <cmath>

#include "engine/diaphragm.h"
#include "engine/zeb_refocus.h"
#include "interface/image_records.h"
#include "utils/boundary.h"
#include "utils/dump.h"
#include "utils/log.h"
#include "zeb/refocus.h"

using zeb::kTagRefocus;
using zeb::oddYuv;
using zeb::sourceToBgr;
using zeb::validRecord;
using zeb::ZEBRefocus;

namespace {

ZEBRefocus* g_refocusProcess = nullptr;
// Whether g_refocusProcess finished init, and whether it holds a prepared photograph that a
// render may use. An error inside a call clears the second: the engine may be half-updated.
bool g_engineReady = false;
bool g_imageReady = false;

bool engineReady(const char* where) {
    if (g_refocusProcess == nullptr || !g_engineReady) {
        ZEB_LOGE(kTagRefocus, "%s: refocus engine is not initialized!", where);
        return false;
    }
    return true;
}

bool imageReady(const char* where) {
    if (!engineReady(where)) return false;
    if (!g_imageReady) {
        ZEB_LOGE(kTagRefocus, "%s: no refocus image has been set!", where);
        return false;
    }
    return true;
}

bool validFNumber(float fNumber) {
    if (!std::isfinite(fNumber) || fNumber <= ZEBRefocus::fNumberFloor()) {
        ZEB_LOGE(kTagRefocus, "f-number %f is out of range, it must be above %g!", fNumber,
                 ZEBRefocus::fNumberFloor());
        return false;
    }
    return true;
}

// The render maps the focus point to the depth map with the ratio of the image heights.
bool focusInside(int x, int y, int sourceRows) {
    const cv::Size work = g_refocusProcess->workSize();
    const double scale = static_cast<double>(work.height) / static_cast<double>(sourceRows);
    const int fx = static_cast<int>(scale * x);
    const int fy = static_cast<int>(scale * y);
    if (fx < 0 || fy < 0 || fx >= work.width || fy >= work.height) {
        ZEB_LOGE(kTagRefocus, "focus point (%d, %d) is outside the image!", x, y);
        return false;
    }
    return true;
}

// Output checks that can be made before a render: a record to write to, and an even size for the
// 4:2:0 layouts. The format itself is checked after the render.
bool validOutput(const zeb_img_buf* out, cv::Size size) {
    if (out == nullptr || out->data == nullptr) {
        ZEB_LOGE(kTagRefocus, "output buffer is null!");
        return false;
    }
    if (zeb::convertibleFormat(out->format) && oddYuv(out->format, size.width, size.height)) {
        ZEB_LOGE(kTagRefocus, "yuv420 output needs an even width and height: %d x %d", size.width,
                 size.height);
        return false;
    }
    return true;
}

// The 4:2:0 layouts need an even width and height.
bool evenYuvSource(const zeb_img_buf* src) {
    if (oddYuv(src->format, src->width, src->height)) {
        ZEB_LOGE(kTagRefocus, "yuv420 source needs an even width and height: %d x %d", src->width,
                 src->height);
        return false;
    }
    return true;
}

// Runs an engine step that changes what a render reads. Should it throw, that state may be half
// updated, and renders stay refused until the next photograph is prepared.
template <typename Step>
int changingRenderState(Step&& step) {
    g_imageReady = false;
    const int rc = step();
    g_imageReady = true;
    return rc;
}

// Render and conversion shared by doRefocus and saveRefocus.
int renderInto(int x, int y, float fNumber, zeb_img_buf* out, int& channels) {
    cv::Mat result;
    if (g_refocusProcess->do_refocus(x, y, result, fNumber) != 0) {
        ZEB_LOGE(kTagRefocus, "failed to do refocus!");
        return -1;
    }
    if (!zeb::writeOutput(result, out, channels)) {
        ZEB_LOGE(kTagRefocus, "refocused data format is invalid!");
        return -1;
    }
    return 0;
}

int initEngine(int width, int height) {
    ZEB_LOGD(kTagRefocus, "enter initRefocus");
    // An engine from an earlier init is never used again.
    delete g_refocusProcess;
    g_refocusProcess = nullptr;
    g_engineReady = false;
    g_imageReady = false;
    return zeb::guarded(kTagRefocus, "zeb_refocus_init", -1, [&] {
        g_refocusProcess = new ZEBRefocus();
        if (g_refocusProcess->init(width, height) != 0) {
            ZEB_LOGE(kTagRefocus, "failed to init refocus environment!");
            return -1;
        }
        g_engineReady = true;
        ZEB_LOGD(kTagRefocus, "exit initRefocus");
        return 0;
    });
}

}  // namespace

int zeb_refocus_init() { return initEngine(zeb::kDefaultInitWidth, zeb::kDefaultInitHeight); }

int zeb_refocus_init(int width, int height) { return initEngine(width, height); }

int zeb_refocus_setRefocusImage(const zeb_img_buf* src, const zeb_img_buf* depth) {
    ZEB_LOGD(kTagRefocus, "enter setRefocusImage");
    if (!validRecord(src)) {
        ZEB_LOGE(kTagRefocus, "source buffer is null or width& height is invalid!");
        return -1;
    }
    if (!validRecord(depth)) {
        ZEB_LOGE(kTagRefocus, "depth buffer is null or width&height is invalid!");
        return -1;
    }
    if (depth->format != ZEB_FORMAT_GRAY || src->format < ZEB_FORMAT_GRAY ||
        src->format > ZEB_FORMAT_YV12) {
        ZEB_LOGE(kTagRefocus, "source or depth data format is invalid!");
        return -1;
    }
    if (!engineReady("setRefocusImage")) return -1;
    if (depth->width < ZEBRefocus::kMinDepthSide || depth->height < ZEBRefocus::kMinDepthSide) {
        ZEB_LOGE(kTagRefocus, "depth map %d x %d is too small, it needs at least 4 x 4!",
                 depth->width, depth->height);
        return -1;
    }
    if (!g_refocusProcess->fitsWorkSize(depth->width, depth->height)) {
        ZEB_LOGE(kTagRefocus, "depth map %d x %d is too large for the init size!", depth->width,
                 depth->height);
        return -1;
    }
    if (!evenYuvSource(src)) return -1;
    return zeb::guarded(kTagRefocus, "zeb_refocus_setRefocusImage", -1, [&] {
        cv::Mat depthMat(depth->height, depth->width, CV_8UC1, depth->data);
        ZEB_LOGD(kTagRefocus, "depth h:%d w:%d", depthMat.rows, depthMat.cols);
        cv::Mat bgr;
        if (!sourceToBgr(src, bgr)) {
            ZEB_LOGE(kTagRefocus, "source data format is invalid!");
            return -1;
        }
        ZEB_LOGD(kTagRefocus, "src image h:%d w:%d", bgr.rows, bgr.cols);
        zeb::dumpInputImages(bgr, depthMat);
        cv::Mat diaphragm(zeb::kDiaphragmSize, zeb::kDiaphragmSize, CV_8UC1,
                          const_cast<unsigned char*>(zeb::g_diaphragmData));
        ZEB_LOGD(kTagRefocus, " setRefocusImage before g_refocusProcess->prepare");
        // From here on the engine changes; it is usable again only after a complete prepare.
        g_imageReady = false;
        if (g_refocusProcess->prepare(bgr, depthMat, diaphragm) != 0) return -1;
        g_imageReady = true;
        ZEB_LOGD(kTagRefocus, "exit setRefocusImage");
        return 0;
    });
}

int zeb_refocus_doRefocus(int x, int y, float fNumber, zeb_img_buf* out) {
    ZEB_LOGD(kTagRefocus, "enter doRefocusAndBackgroundFilter");
    if (!imageReady("doRefocus") || !validFNumber(fNumber)) return -1;
    const cv::Size size = g_refocusProcess->sourceSize();
    if (!focusInside(x, y, size.height) || !validOutput(out, size)) return -1;
    return zeb::guarded(kTagRefocus, "zeb_refocus_doRefocus", -1, [&] {
        int channels = 0;
        if (changingRenderState([&] { return renderInto(x, y, fNumber, out, channels); }) != 0) {
            return -1;
        }
        ZEB_LOGD(kTagRefocus, "Refocused  channels:%d  h:%d  w:%d", channels,
                 channels == 1 ? out->height * 3 / 2 : out->height, out->width);
        ZEB_LOGD(kTagRefocus, "exit doRefocus");
        return 0;
    });
}

int zeb_refocus_saveRefocus(const zeb_img_buf* src, int x, int y, float fNumber, zeb_img_buf* out) {
    ZEB_LOGD(kTagRefocus, "enter saveRefocus");
    if (!validRecord(src)) {
        ZEB_LOGE(kTagRefocus, "source buffer is null or width& height is invalid!");
        return -1;
    }
    if (!imageReady("saveRefocus") || !validFNumber(fNumber)) return -1;
    if (!evenYuvSource(src)) return -1;
    if (!focusInside(x, y, src->height) || !validOutput(out, cv::Size(src->width, src->height))) {
        return -1;
    }
    return zeb::guarded(kTagRefocus, "zeb_refocus_saveRefocus", -1, [&] {
        cv::Mat bgr;
        if (!sourceToBgr(src, bgr)) {
            ZEB_LOGE(kTagRefocus, "source data format is invalid!");
            return -1;
        }
        ZEB_LOGD(kTagRefocus, "src image H/W : %d / %d", bgr.rows, bgr.cols);
        if (changingRenderState([&] { return g_refocusProcess->setSrcImage(bgr); }) != 0) {
            ZEB_LOGE(kTagRefocus, "failed to setSrcImage!");
            return -1;
        }
        zeb::dumpSaveSource(bgr);
        ZEB_LOGD(kTagRefocus, "focusX:%d focusY:%d", x, y);
        int channels = 0;
        if (changingRenderState([&] { return renderInto(x, y, fNumber, out, channels); }) != 0) {
            return -1;
        }
        ZEB_LOGD(kTagRefocus, "saveRefocus  channels:%d  h:%d  w:%d format:%d", channels,
                 out->height, out->width, out->format);
        ZEB_LOGD(kTagRefocus, "exit saveRefocus");
        return 0;
    });
}

int zeb_refocus_uninit() {
    ZEB_LOGD(kTagRefocus, "enter destroyRefocus");
    delete g_refocusProcess;
    g_refocusProcess = nullptr;
    g_engineReady = false;
    g_imageReady = false;
    ZEB_LOGD(kTagRefocus, "exit destroyRefocus");
    return 0;
}
