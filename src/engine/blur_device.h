// Which point-blur engine renders: the value of "sys.zeb.refocus.device" or an explicit choice.
#pragma once

namespace zeb {

enum class BlurDevice {
    kGpu,   // "gpu": OpenCL on a GPU device only
    kAny,   // "any": OpenCL, on any device when the platform has no GPU
    kCpu,   // "cpu": the CPU engine; OpenCL is never loaded
    kAuto,  // "auto": OpenCL as "any", the CPU engine when OpenCL cannot be set up
};

// `device` when it is given and not empty, else the property, else the platform default ("gpu"
// on Android, "any" on a Linux host). A value the library does not know counts as "gpu".
BlurDevice chooseBlurDevice(const char* device);

}  // namespace zeb
