# The JDK for the Java binding: javac and jar build the classes jar, java runs the JUnit tests.
# ZEB_JAVA_FOUND is false on a host without a JDK; the library is then built without the jar.
find_package(Java 11 COMPONENTS Development Runtime)
if(Java_FOUND)
    include(UseJava)
    set(ZEB_JAVA_FOUND TRUE)
    get_filename_component(_zeb_java_home ${Java_JAVA_EXECUTABLE} REALPATH)
    get_filename_component(_zeb_java_home ${_zeb_java_home} DIRECTORY)
    get_filename_component(_zeb_java_home ${_zeb_java_home} DIRECTORY)
    # A cross build names the target's JDK in JAVA_HOME (cmake/toolchains/).
    find_file(ZEB_JSIG_LIBRARY libjsig.so PATHS ${JAVA_HOME}/lib ${_zeb_java_home}/lib
        NO_DEFAULT_PATH)
else()
    set(ZEB_JAVA_FOUND FALSE)
    message(STATUS "No JDK found: the Java binding's jar and its tests are not built")
endif()

# zeb_target_path(<var> <path>): `path` as the built programs see it when they run. A cross build
# finds the target's tools and jars inside CMAKE_SYSROOT, and runs its tests inside that root.
function(zeb_target_path var path)
    if(CMAKE_CROSSCOMPILING AND CMAKE_SYSROOT)
        string(REGEX REPLACE "^${CMAKE_SYSROOT}" "" path "${path}")
    endif()
    set(${var} "${path}" PARENT_SCOPE)
endfunction()

# zeb_java_environment(<preload var> <asan options var>): what a process that runs a JVM with the
# library in it needs preloaded (LD_PRELOAD, paths as the tests see them) and, in a build with
# AddressSanitizer, the ASAN_OPTIONS it needs (its own alternate signal stacks clash with the
# JVM's threads when they end).
# - PoCL's LLVM installs its own handlers for SIGSEGV and five other signals over the JVM's when
#   the first engine is made. The JDK's signal chaining (libjsig) keeps the JVM's handlers first,
#   as Android's runtime always does.
# - An instrumented library needs the sanitizer's runtime first in a java process, which is not
#   instrumented itself; the JVM handles SIGSEGV on purpose, and LeakSanitizer cannot run inside
#   a JVM.
function(zeb_java_environment preload_var asan_var)
    set(preload)
    set(asan_options)
    if("${CMAKE_CXX_FLAGS} ${ZEB_SANITIZE_FLAGS}" MATCHES "-fsanitize=[a-z,]*address")
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
            OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
        zeb_target_path(asan_runtime ${asan_runtime})
        list(APPEND preload ${asan_runtime})
        set(asan_options handle_segv=0:detect_leaks=0:use_sigaltstack=0)
    endif()
    if(ZEB_JSIG_LIBRARY)
        zeb_target_path(jsig ${ZEB_JSIG_LIBRARY})
        list(APPEND preload ${jsig})
    endif()
    list(JOIN preload " " preload)
    set(${preload_var} "${preload}" PARENT_SCOPE)
    set(${asan_var} "${asan_options}" PARENT_SCOPE)
endfunction()

# zeb_java_test(<test>): sets that environment on a ctest entry that starts a JVM.
function(zeb_java_test test)
    zeb_java_environment(preload asan_options)
    set(environment)
    if(preload)
        list(APPEND environment "LD_PRELOAD=${preload}")
    endif()
    if(asan_options)
        list(APPEND environment "ASAN_OPTIONS=${asan_options}")
    endif()
    if(environment)
        set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}")
    endif()
endfunction()
