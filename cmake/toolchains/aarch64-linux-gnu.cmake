# Cross build for 64-bit Arm Linux with Debian's cross compilers (g++-aarch64-linux-gnu) against an
# arm64 Debian root as the sysroot: ZEB_ARM64_ROOT (cache variable or environment), by default the
# root that scripts/test-arm64.sh keeps. The programs built run on this machine through qemu-user:
# gtest_discover_tests lists their cases that way, and ctest runs them inside the root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT ZEB_ARM64_ROOT)
    if(DEFINED ENV{ZEB_ARM64_ROOT})
        set(ZEB_ARM64_ROOT "$ENV{ZEB_ARM64_ROOT}")
    else()
        set(ZEB_ARM64_ROOT /var/cache/zebrefocus-arm64/root)
    endif()
endif()
if(NOT EXISTS "${ZEB_ARM64_ROOT}/usr/lib/aarch64-linux-gnu")
    message(FATAL_ERROR "no arm64 Debian root at '${ZEB_ARM64_ROOT}': set ZEB_ARM64_ROOT, or run "
                        "scripts/test-arm64.sh, which makes one")
endif()
set(ZEB_ARM64_ROOT "${ZEB_ARM64_ROOT}" CACHE PATH "arm64 Debian root used as the sysroot")
# try_compile projects read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEB_ARM64_ROOT)

set(CMAKE_SYSROOT "${ZEB_ARM64_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The root's arm64 JDK: jni.h, jni_md.h, libjvm and libjsig for the JNI code and its tests.
set(JAVA_HOME "${CMAKE_SYSROOT}/usr/lib/jvm/java-17-openjdk-arm64")
# The Java tools by the path that names the build machine's JDK here, where javac and jar make
# the jars (class files are the same on every machine), and the root's inside it, where java
# runs the tests.
set(Java_JAVA_EXECUTABLE /usr/bin/java CACHE FILEPATH "java of the build machine and of the root")
set(Java_JAVAC_EXECUTABLE /usr/bin/javac CACHE FILEPATH "javac of the build machine")
set(Java_JAR_EXECUTABLE /usr/bin/jar CACHE FILEPATH "jar of the build machine")

# pkg-config of the build machine, reading the root's files.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/aarch64-run.sh;${CMAKE_SYSROOT}")
