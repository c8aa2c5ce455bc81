# ZEB_SANITIZE builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, undefined
# behaviour fatal at its first report. ZEB_FUZZ (clang) builds the same way, with the coverage
# libFuzzer needs, and adds the fuzz targets of fuzz/. scripts/sanitize.sh and scripts/fuzz.sh
# configure them in build folders of their own.
option(ZEB_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZEB_FUZZ "Build the libFuzzer targets of fuzz/ (clang)" OFF)

# ZEB_SANITIZE_FLAGS: the instrumentation, for the parts that start other processes with the
# library in them (cmake/ZebJava.cmake).
if(ZEB_SANITIZE OR ZEB_FUZZ)
    set(ZEB_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                           -fno-omit-frame-pointer)
    add_compile_options(${ZEB_SANITIZE_FLAGS})
    add_link_options(-fsanitize=address,undefined)
    if(ZEB_FUZZ)
        if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            message(FATAL_ERROR "ZEB_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
        endif()
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
endif()
