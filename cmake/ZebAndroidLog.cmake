# Provides the imported target Android::log.
# On Android it is the platform's liblog; on Linux it is Debian's port of the same library
# (android-liblog-dev), which keeps its headers and library in an "android" subfolder.
if(TARGET Android::log)
    return()
endif()

if(ANDROID)
    find_library(ZEB_ANDROID_LOG_LIBRARY log)
    if(NOT ZEB_ANDROID_LOG_LIBRARY)
        message(FATAL_ERROR "the NDK's liblog was not found")
    endif()
    add_library(Android::log UNKNOWN IMPORTED)
    set_target_properties(Android::log PROPERTIES IMPORTED_LOCATION "${ZEB_ANDROID_LOG_LIBRARY}")
    return()
endif()

find_path(ZEB_ANDROID_LOG_INCLUDE_DIR android/log.h
    PATHS /usr/include/android
    NO_DEFAULT_PATH)
find_library(ZEB_ANDROID_LOG_LIBRARY NAMES log
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android /usr/lib/android
    NO_DEFAULT_PATH)
if(NOT ZEB_ANDROID_LOG_INCLUDE_DIR OR NOT ZEB_ANDROID_LOG_LIBRARY)
    message(FATAL_ERROR "Android's liblog was not found: run scripts/install_deps.sh (android-liblog-dev)")
endif()

add_library(Android::log UNKNOWN IMPORTED)
set_target_properties(Android::log PROPERTIES
    IMPORTED_LOCATION "${ZEB_ANDROID_LOG_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ZEB_ANDROID_LOG_INCLUDE_DIR}")
get_filename_component(ZEB_ANDROID_LOG_LIBDIR "${ZEB_ANDROID_LOG_LIBRARY}" DIRECTORY)

# The same folder on the machine that runs the library, for installed run paths: a cross build
# finds liblog inside its sysroot, which is / there.
set(ZEB_ANDROID_LOG_RUNDIR "${ZEB_ANDROID_LOG_LIBDIR}")
if(CMAKE_SYSROOT)
    string(REGEX REPLACE "/+$" "" _zeb_sysroot "${CMAKE_SYSROOT}")
    string(FIND "${ZEB_ANDROID_LOG_RUNDIR}/" "${_zeb_sysroot}/" _zeb_at)
    if(_zeb_at EQUAL 0)
        string(LENGTH "${_zeb_sysroot}" _zeb_length)
        string(SUBSTRING "${ZEB_ANDROID_LOG_RUNDIR}" ${_zeb_length} -1 ZEB_ANDROID_LOG_RUNDIR)
    endif()
endif()
