// The application's packed records as matrices: sources wrapped and converted to the engine's
// BGR, renders converted into the caller's buffer.
#pragma once

#include <opencv2/core.hpp>

#include "zeb/image_buf.h"

namespace zeb {

// True for a record with pixels and a positive size.
bool validRecord(const zeb_img_buf* buf);

// True when `format` is a 4:2:0 layout and the size is odd in either direction.
bool oddYuv(int format, int width, int height);

// Layouts a source may come in: RGBA, BGRA, NV21, I420, YV12. A render goes out in the same five.
bool convertibleFormat(int format);

// Wraps the source record (no copy) and converts it into a new BGR matrix. False for a layout
// without a conversion.
bool sourceToBgr(const zeb_img_buf* src, cv::Mat& bgr);

// Converts the BGR `result` straight into out->data in out->format and sets out->width and
// out->height; `channels` receives the channel count of the written layout. False for a layout
// without a conversion, and nothing is written then.
bool writeOutput(const cv::Mat& result, zeb_img_buf* out, int& channels);

}  // namespace zeb
