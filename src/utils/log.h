// Log conventions: every line goes to the Android log. Error lines are always written; debug
// lines only while "sys.zeb.loglevel" reads 1, looked up afresh before each line.
#pragma once

#include <android/log.h>

namespace zeb {

inline constexpr char kTagRefocus[] = "zeb_refocus";  // the exported refocus functions
inline constexpr char kTagLibs[] = "zeb_libs";        // engine, GPU engine and utilities

// Writes a debug line when the debug switch is on; otherwise costs one property lookup and no
// formatting.
void logDebug(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zeb

#define ZEB_LOGE(tag, ...) __android_log_print(ANDROID_LOG_ERROR, tag, __VA_ARGS__)
#define ZEB_LOGD(tag, ...) ::zeb::logDebug(tag, __VA_ARGS__)
