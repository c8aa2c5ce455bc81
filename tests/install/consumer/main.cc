#include <zeb/zeb.h>

#include <cstdio>
#include <cstring>

int main() {
    const char* version = zeb_refocus_getVersion();
    std::printf("%s %zu\n", version, zeb_buffer_bytes(ZEB_FORMAT_NV21, 4, 2));
    return std::strcmp(version, "1.0.30.8ef481cf") == 0 ? 0 : 1;
}
