// Everything the library exports, for C++ callers; with the OpenCV-typed helpers it needs OpenCV's
// headers (link ZebRefocus::opencv, or use pkg-config's zebrefocus-opencv). The C interface is
// zeb/engine.h with zeb/image_buf.h and zeb/properties.h: those include nothing of OpenCV.
#pragma once

#include "zeb/diagnostics.h"
#include "zeb/engine.h"
#include "zeb/image_buf.h"
#include "zeb/image_file.h"
#include "zeb/limits.h"
#include "zeb/properties.h"
#include "zeb/refocus.h"
#include "zeb/rotate.h"
#include "zeb/yuv.h"

// The JNI helper needs jni.h: always there on Android, from a JDK elsewhere. A library built
// without jni.h installs no JNI header.
#if __has_include(<jni.h>) && __has_include("zeb/jni_string.h")
#include "zeb/jni_string.h"
#endif
