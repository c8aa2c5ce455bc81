#include "zeb/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/system_properties.h"
#include "utils/boundary.h"
#include "utils/image_io.h"
#include "utils/log.h"
#include "pixels/pixel_formats.h"
#include "zeb/image_buf.h"
#include "zeb/yuv.h"

using zeb::kTagLibs;

static_assert(ZEB_PROPERTY_VALUE_MAX == PROP_VALUE_MAX, "property buffers must match the platform");

int getProperty(const char* key, const char* def, char* value) {
    if (key != nullptr && value != nullptr && __system_property_find(key) != nullptr) {
        __system_property_get(key, value);
        return 0;
    }
    if (def != nullptr && value != nullptr) {
        // The buffer holds a property value: a longer default is cut to its size.
        const size_t length = strnlen(def, ZEB_PROPERTY_VALUE_MAX - 1);
        std::memcpy(value, def, length);
        value[length] = '\0';
    }
    return 0;
}

int getPropertyC(const char* key, const char* def, char* value) {
    return getProperty(key, def, value);
}

int getDumpProperty(const char* key) {
    char value[ZEB_PROPERTY_VALUE_MAX] = {0};
    getProperty(key, "0", value);
    return std::atoi(value);
}

int isDebug() { return getDumpProperty("sys.zeb.loglevel") == 1 ? 1 : 0; }

int isDebugC() { return isDebug(); }

void SaveMatImg(const char* path, cv::Mat& image, int format) {
    const zeb::PixelFormat* layout = zeb::pixelFormat(format);
    if (layout == nullptr) {
        ZEB_LOGE(kTagLibs, "Invalid mat color format!");
        return;
    }
    if (path == nullptr) {
        ZEB_LOGE(kTagLibs, "Null output path!");
        return;
    }
    zeb::guardedVoid(kTagLibs, "SaveMatImg", [&] { zeb::saveImage(path, image, format); });
}

void DumpData2File(const char* path, unsigned char* data, int size) {
    if (path == nullptr) {
        ZEB_LOGE(kTagLibs, "Null output path!");
        return;
    }
    if (data == nullptr || size < 1) {
        ZEB_LOGE(kTagLibs, "Null data!");
        return;
    }
    if (FILE* file = std::fopen(path, "w+")) {
        std::fwrite(data, 1, static_cast<size_t>(size), file);
        std::fclose(file);
    }
    ZEB_LOGD(kTagLibs, "DumpFile to path: %s", path);
}

int setTimerStart(float& start) {
    start = static_cast<float>(cv::getTickCount());
    return 0;
}

int getDurationTime(float start) {
    const float elapsed = static_cast<float>(cv::getTickCount()) - start;
    return static_cast<int>(static_cast<double>(elapsed) / cv::getTickFrequency());
}
