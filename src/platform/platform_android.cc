#include "platform/platform.h"

namespace zeb::platform {

const char* dumpDirectory() { return "/sdcard/"; }

const char* defaultOpenClDevice() { return "gpu"; }

// The device's log writes debug lines as they come.
void prepareDebugLine() {}

}  // namespace zeb::platform
