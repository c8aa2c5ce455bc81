#include <zeb/zeb.h>

#include <cstdio>
#include <cstring>

int main() {
    const char* version = zeb_refocus_getVersion();
    std::printf("%s %zu\n", version, zeb_buffer_bytes(ZEB_FORMAT_NV21, 4, 2));
    // A program sets a switch through the installed headers alone and reads it back.
    char value[ZEB_PROPERTY_VALUE_MAX] = {0};
    if (__system_property_set("sys.zeb.loglevel", "1") != 0 || isDebug() != 1) return 1;
    getProperty("sys.zeb.loglevel", "", value);
    return std::strcmp(version, "1.0.30.8ef481cf") == 0 && std::strcmp(value, "1") == 0 ? 0 : 1;
}
