# Provides the imported target Zeb::libyuv. The library moves strided planes with it, and tests and
# benchmarks compare the YUV helpers with it. Debian ships no CMake or pkg-config file for it; for
# Android set ZEB_LIBYUV_INCLUDE_DIR and ZEB_LIBYUV_LIBRARY to the build's libyuv.
if(TARGET Zeb::libyuv)
    return()
endif()
find_path(ZEB_LIBYUV_INCLUDE_DIR libyuv.h)
find_library(ZEB_LIBYUV_LIBRARY yuv)
if(NOT ZEB_LIBYUV_INCLUDE_DIR OR NOT ZEB_LIBYUV_LIBRARY)
    message(FATAL_ERROR "libyuv was not found: run scripts/install_deps.sh (libyuv-dev)")
endif()
add_library(Zeb::libyuv UNKNOWN IMPORTED)
set_target_properties(Zeb::libyuv PROPERTIES
    IMPORTED_LOCATION "${ZEB_LIBYUV_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ZEB_LIBYUV_INCLUDE_DIR}")
