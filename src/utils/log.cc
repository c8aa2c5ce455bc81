#include "utils/log.h"

#include <cstdarg>

#include "platform/platform.h"
#include "zeb/diagnostics.h"

namespace zeb {

void logDebug(const char* tag, const char* format, ...) {
    if (!isDebug()) return;
    platform::prepareDebugLine();
    va_list args;
    va_start(args, format);
    __android_log_vprint(ANDROID_LOG_DEBUG, tag, format, args);
    va_end(args);
}

}  // namespace zeb
