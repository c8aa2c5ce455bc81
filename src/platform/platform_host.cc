#include <android/log.h>

#include <cstdlib>

#include "platform/platform.h"

namespace zeb::platform {

const char* dumpDirectory() {
    const char* dir = std::getenv("ZEB_DUMP_DIR");
    return (dir != nullptr && dir[0] != '\0') ? dir : "/sdcard/";
}

const char* defaultOpenClDevice() { return "any"; }

// Debian's liblog drops debug lines until a minimum priority is set, while a device writes them.
// Lower it to debug unless the application chose a level, so that "sys.zeb.loglevel" alone decides,
// as on a device.
void prepareDebugLine() {
    if (__android_log_get_minimum_priority() == ANDROID_LOG_DEFAULT) {
        __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    }
}

}  // namespace zeb::platform
