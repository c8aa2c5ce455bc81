# Install rules: the shared library, its public headers, a CMake package (find_package(ZebRefocus))
# and pkg-config files (zebrefocus.pc, zebrefocus-opencv.pc).
include(CMakePackageConfigHelpers)

install(TARGETS zebrefocus zebrefocus_opencv EXPORT ZebRefocusTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(ZEB_JNI_INCLUDE_DIRS OR ANDROID)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zeb DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
else()
    # Built without jni.h, the library has no JNI helper to declare.
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zeb DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        PATTERN jni_string.h EXCLUDE)
endif()

set(ZEB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZebRefocus)
install(EXPORT ZebRefocusTargets NAMESPACE ZebRefocus:: DESTINATION ${ZEB_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZebRefocusConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ZebRefocusConfig.cmake INSTALL_DESTINATION ${ZEB_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZebRefocusConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZebRefocusConfig.cmake
    ${PROJECT_BINARY_DIR}/ZebRefocusConfigVersion.cmake DESTINATION ${ZEB_CMAKE_DIR})

file(RELATIVE_PATH ZEB_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
# zebrefocus.pc for the C interface, without OpenCV; zebrefocus-opencv.pc adds it for the C++
# helpers that take cv::Mat.
foreach(pc zebrefocus zebrefocus-opencv)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# liblog lives outside the default search path on a Linux host: record it in the library's
# run path so that the installed library finds it.
if(ZEB_ANDROID_LOG_RUNDIR)
    set_target_properties(zebrefocus PROPERTIES INSTALL_RPATH "${ZEB_ANDROID_LOG_RUNDIR}")
endif()
