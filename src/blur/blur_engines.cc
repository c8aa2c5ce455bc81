#include "blur/blur_engines.h"

#include <string>

#include "blur/cpu_point_blur.h"
#include "blur/point_blur.h"
#include "utils/log.h"

namespace zeb {
namespace {

std::unique_ptr<BlurEngine> openCl(int width, int height, bool anyDevice, std::string& failure) {
    auto engine = std::make_unique<PointBlur>();
    if (engine->init(width, height, anyDevice)) return engine;
    failure = "OpenCL is unavailable (" + engine->initFailure() + ")";
    return nullptr;
}

std::unique_ptr<BlurEngine> cpu(int width, int height) {
    auto engine = std::make_unique<CpuPointBlur>();
    engine->init(width, height);
    return engine;
}

// The engine of one device; null, with why in `failure`, when it cannot be set up.
std::unique_ptr<BlurEngine> open(BlurDevice device, int width, int height, std::string& failure) {
    switch (device) {
        case BlurDevice::kOpenClGpu:
            return openCl(width, height, false, failure);
        case BlurDevice::kOpenClAny:
            return openCl(width, height, true, failure);
        case BlurDevice::kCpu:
            return cpu(width, height);
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<BlurEngine> makeBlurEngine(const BlurChoice& choice, int width, int height) {
    std::string failure;
    std::unique_ptr<BlurEngine> engine = open(choice.device, width, height, failure);
    if (engine == nullptr && choice.cpuFallback) {
        ZEB_LOGE(kTagLibs, "%s, using the CPU point blur", failure.c_str());
        engine = cpu(width, height);
    }
    return engine;
}

}  // namespace zeb
