# The JDK for the Java binding: javac and jar build the classes jar, java runs the JUnit tests.
# ZEB_JAVA_FOUND is false on a host without a JDK; the library is then built without the jar.
find_package(Java 11 COMPONENTS Development Runtime)
if(Java_FOUND)
    include(UseJava)
    set(ZEB_JAVA_FOUND TRUE)
    # PoCL's LLVM installs its own handlers for SIGSEGV and five other signals over the JVM's
    # when the first engine is made. The JDK's signal chaining, libjsig preloaded, keeps the JVM's
    # handlers first, as Android's runtime always does: the tests and benchmarks that run a JVM
    # use it.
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
