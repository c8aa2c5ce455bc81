# Locates Debian's OpenJDK 17: ZEB_JNI_INCLUDE_DIRS (jni.h, jni_md.h) for the library's JNI helper
# and ZEB_JVM_LIBRARY (libjvm) for the tests that start a real virtual machine. Without a JDK the
# helper and its tests are left out. On Android the NDK's sysroot provides jni.h and nothing is
# searched. A cross build looks in its sysroot (and JAVA_HOME, which its toolchain file sets).
if(ANDROID)
    return()
endif()

file(GLOB _zeb_jdk_homes ${CMAKE_SYSROOT}/usr/lib/jvm/java-17-openjdk-*)
set(_zeb_jdk_hints ${JAVA_HOME} $ENV{JAVA_HOME} ${_zeb_jdk_homes})
find_path(ZEB_JNI_INCLUDE_DIR jni.h PATHS ${_zeb_jdk_hints} PATH_SUFFIXES include NO_DEFAULT_PATH)
find_path(ZEB_JNI_MD_INCLUDE_DIR jni_md.h PATHS ${_zeb_jdk_hints} PATH_SUFFIXES include/linux
    NO_DEFAULT_PATH)
find_library(ZEB_JVM_LIBRARY jvm PATHS ${_zeb_jdk_hints} PATH_SUFFIXES lib/server NO_DEFAULT_PATH)
if(ZEB_JNI_INCLUDE_DIR AND ZEB_JNI_MD_INCLUDE_DIR)
    set(ZEB_JNI_INCLUDE_DIRS ${ZEB_JNI_INCLUDE_DIR} ${ZEB_JNI_MD_INCLUDE_DIR})
else()
    message(STATUS "jni.h was not found: the JNI helper cStr2Jstring and its tests are left out "
                   "(scripts/install_deps.sh installs openjdk-17-jdk-headless)")
endif()
