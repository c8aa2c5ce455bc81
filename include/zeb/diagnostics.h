// Debug switches, dump writers and coarse timers, for C++ callers: OpenCV-typed helpers kept for
// existing callers (they link ZebRefocus::opencv or zebrefocus-opencv). C callers read and set
// the switches through zeb/properties.h.
// Switches are Android system properties read afresh at every use: "sys.zeb.loglevel" = 1 turns
// debug log lines on, "sys.zeb.refocus.dump" = 1 dumps the refocus inputs as JPEG files.
#pragma once

#include <opencv2/core.hpp>

#include "zeb/export.h"
#include "zeb/properties.h"

// Copies the value of property `key` into `value` (ZEB_PROPERTY_VALUE_MAX bytes), or `def` when
// the property does not exist (at most ZEB_PROPERTY_VALUE_MAX - 1 characters of it); with a null
// `def` the buffer is left untouched. Returns 0.
ZEB_API int getProperty(const char* key, const char* def, char* value);

// The value of property `key` read as an integer (atoi), 0 when unset.
ZEB_API int getDumpProperty(const char* key);

// 1 when "sys.zeb.loglevel" reads as the integer 1, else 0.
ZEB_API int isDebug();

// Writes `image` to `path` as zeb_write does (zeb/image_file.h: the extension picks the format,
// a temporary file replaces `path` once complete). `format` says what the matrix holds
// (ZEB_FORMAT_*); RGB, RGBA and the YUV layouts are converted to BGR in place first, so afterwards
// the caller's matrix holds the BGR image. A failed write writes an error line and nothing else.
ZEB_API void SaveMatImg(const char* path, cv::Mat& image, int format);

// Writes `size` bytes of `data` to `path`, creating or truncating the file.
ZEB_API void DumpData2File(const char* path, unsigned char* data, int size);

// Stores the current tick count in `start`. Returns 0.
ZEB_API int setTimerStart(float& start);

// Whole seconds elapsed since `start` was set by setTimerStart.
ZEB_API int getDurationTime(float start);
