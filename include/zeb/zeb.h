// Everything the library exports.
#pragma once

#include "zeb/diagnostics.h"
#include "zeb/image_buf.h"
#include "zeb/image_file.h"
#include "zeb/jni_string.h"
#include "zeb/refocus.h"
#include "zeb/rotate.h"
#include "zeb/yuv.h"
