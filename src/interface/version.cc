#include "utils/log.h"
#include "zeb/refocus.h"

namespace {
constexpr char kVersion[] = "1.0.30.8ef481cf";
}

const char* zeb_refocus_getVersion() {
    ZEB_LOGD(zeb::kTagRefocus, "algorithm version: %s", kVersion);
    return kVersion;
}
