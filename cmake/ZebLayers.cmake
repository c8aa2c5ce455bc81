# zeb_layer(<folder> SOURCES <files...> [USES <layers...>] [EXPOSES <layers...>]
#           [LIBS <targets...>] [PUBLIC_LIBS <targets...>])
#
# One layer of the library under src/: an OBJECT library zeb_<folder> whose objects go into the
# shared library. Code of the layer and of every layer above it includes the layer's headers as
# "<folder>/name.h". The include root that makes this work holds the one folder only (a link to
# it in the build tree), so a layer sees the public headers include/, its own folder and the
# folders it names:
#   USES     layers its sources include (private: the layers above do not see them);
#   EXPOSES  layers its own headers include (public: the layers above see them too).
# An include of any other folder of src/, above or beside, does not compile.
function(zeb_layer folder)
    cmake_parse_arguments(ARG "" "" "SOURCES;USES;EXPOSES;LIBS;PUBLIC_LIBS" ${ARGN})
    set(target zeb_${folder})
    set(root ${PROJECT_BINARY_DIR}/layers/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)

    add_library(${target} OBJECT ${ARG_SOURCES})
    zeb_warnings(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/include ${root})
    set(uses)
    foreach(layer IN LISTS ARG_USES)
        list(APPEND uses zeb_${layer})
    endforeach()
    set(exposes)
    foreach(layer IN LISTS ARG_EXPOSES)
        list(APPEND exposes zeb_${layer})
    endforeach()
    target_link_libraries(${target} PRIVATE ${uses} ${ARG_LIBS} PUBLIC ${exposes} ${ARG_PUBLIC_LIBS})
    set_property(TARGET ${target} PROPERTY ZEB_USES ${uses})
    set_property(GLOBAL APPEND PROPERTY ZEB_LAYERS ${target})
endfunction()
