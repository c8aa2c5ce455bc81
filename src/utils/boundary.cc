#include "utils/boundary.h"

#include <cstdio>
#include <exception>
#include <new>
#include <opencv2/core.hpp>

#include "utils/log.h"

namespace zeb {

zeb_status caughtFailure(const char* tag, const char* where, std::string* message) noexcept {
    char text[320];
    zeb_status status = ZEB_ERROR_INTERNAL;
    try {
        throw;
    } catch (const cv::Exception& e) {
        status = e.code == cv::Error::StsNoMem ? ZEB_ERROR_OUT_OF_MEMORY : ZEB_ERROR_INTERNAL;
        std::snprintf(text, sizeof(text), "%s: image library error: %s", where, e.what());
    } catch (const std::bad_alloc&) {
        status = ZEB_ERROR_OUT_OF_MEMORY;
        std::snprintf(text, sizeof(text), "%s: out of memory", where);
    } catch (const std::exception& e) {
        std::snprintf(text, sizeof(text), "%s: %s", where, e.what());
    } catch (...) {
        std::snprintf(text, sizeof(text), "%s: unknown error", where);
    }
    ZEB_LOGE(tag, "%s", text);
    if (message != nullptr) {
        try {
            *message = text;
        } catch (...) {
            message->clear();
        }
    }
    return status;
}

}  // namespace zeb
