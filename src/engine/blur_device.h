// Which point-blur engine renders: the value of "sys.zeb.refocus.device" or an explicit choice.
#pragma once

#include "blur/blur_engines.h"

namespace zeb {

// `device` when it is given and not empty, else the property, else the platform default ("gpu"
// on Android, "any" on a Linux host): "gpu" is OpenCL on a GPU only, "any" OpenCL on any device,
// "cpu" the CPU engine, "auto" OpenCL as "any" with the CPU engine when OpenCL cannot be set up.
// A value the library does not know counts as "gpu".
BlurChoice chooseBlurDevice(const char* device);

}  // namespace zeb
