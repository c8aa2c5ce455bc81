// The record interface, kept for existing callers: C++ only (overloads, one engine per process).
// New code uses the engine handles of zeb/engine.h, which this interface runs on.
//
// The refocus service: render a photograph as if taken with a large-aperture lens focused at a
// touched point. Call from one thread, in the order init, setRefocusImage, any number of
// doRefocus, optionally saveRefocus, uninit. Every function but getVersion, getEngineName,
// getEngine and uninit returns 0 on success and -1 after logging the reason (tag "zeb_refocus").
#pragma once

#include "zeb/engine.h"
#include "zeb/export.h"
#include "zeb/image_buf.h"

// Creates the engine with blur buffers sized for kDefaultInitWidth x kDefaultInitHeight
// (zeb/limits.h), which hold the depth maps that the capacity rule below admits for that size,
// on the blur engine that "sys.zeb.refocus.device" chooses (OpenCL or CPU). A second init
// replaces the first engine.
ZEB_API int zeb_refocus_init();

// Creates the engine with blur buffers sized for width x height. A depth map of w x h fits when
// 12 * (w + 30) * (h + 30) <= 4 * width * height.
ZEB_API int zeb_refocus_init(int width, int height);

// Hands over a photograph (RGBA, BGRA, NV21, I420 or YV12) and its 8-bit depth map (GRAY, at
// least 4 x 4, any size; the rendering resolution). Both buffers are only read during the call.
ZEB_API int zeb_refocus_setRefocusImage(const zeb_img_buf* src, const zeb_img_buf* depth);

// Renders a preview focused at (x, y), pixels of the current source image, with the given
// f-number (above 7/8; 16 and above give the photograph unchanged). `out->format` chooses RGBA,
// BGRA, NV21, I420 or YV12; `out->data` must hold zeb_buffer_bytes() of the source size. Writes
// out->width and out->height.
ZEB_API int zeb_refocus_doRefocus(int x, int y, float fNumber, zeb_img_buf* out);

// Renders the picture to save from `src` (any size; the focus point is in its pixels) with the
// depth map of the last setRefocusImage. Later previews keep this source until the next
// setRefocusImage.
ZEB_API int zeb_refocus_saveRefocus(const zeb_img_buf* src, int x, int y, float fNumber,
                                    zeb_img_buf* out);

// Destroys the engine and everything it holds (blur buffers, OpenCL objects). Always returns 0;
// safe without init.
ZEB_API int zeb_refocus_uninit();

// The algorithm version, "1.0.30.8ef481cf". Owned by the library.
ZEB_API const char* zeb_refocus_getVersion();

extern "C" {
// The point-blur engine of the current engine, as chosen at init by "sys.zeb.refocus.device":
// "opencl:<device name>", "vulkan:<device name>" or "cpu"; "" without a successfully initialised engine. Owned by the
// library, valid until the next init or uninit.
ZEB_API const char* zeb_refocus_getEngineName(void);

// The engine handle these functions run on, for the calls of zeb/engine.h they have no own
// version of, such as the lens settings (zeb_engine_set_aperture, ...), which then apply to
// their renders. NULL without a successfully initialised engine. Owned by the library: valid
// until the next init or uninit, and never passed to zeb_engine_destroy.
ZEB_API zeb_engine* zeb_refocus_getEngine(void);
}
