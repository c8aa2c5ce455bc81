# The Vulkan blur engine: built where the Vulkan headers (libvulkan-dev), the shader compiler glslc
# and the SPIR-V validator spirv-val are at hand, and left out of the library otherwise; configure
# says which. The library opens the loader at run time and links nothing of Vulkan. In a cross
# build the compiler and the validator are the build machine's and the headers the sysroot's.
#
# zeb_spirv_to_cpp(<out_var> <shader.comp> <symbol>)
# Compiles a GLSL compute shader to SPIR-V, checks the module with spirv-val and turns it into a
# C++ file that defines `const uint32_t <symbol>[]` and `const size_t <symbol>Words`, rebuilt
# whenever the shader changes. The .cc file's path goes into <out_var>.
option(ZEB_VULKAN "Build the Vulkan blur engine where its tools are installed" ON)
set(ZEB_VULKAN_FOUND OFF)
if(ZEB_VULKAN)
    find_path(ZEB_VULKAN_INCLUDE_DIR vulkan/vulkan.h)
    find_program(ZEB_GLSLC glslc)
    find_program(ZEB_SPIRV_VAL spirv-val)
    set(missing)
    if(NOT ZEB_VULKAN_INCLUDE_DIR)
        list(APPEND missing "vulkan/vulkan.h (libvulkan-dev)")
    endif()
    if(NOT ZEB_GLSLC)
        list(APPEND missing "glslc")
    endif()
    if(NOT ZEB_SPIRV_VAL)
        list(APPEND missing "spirv-val (spirv-tools)")
    endif()
    if(missing)
        list(JOIN missing ", " missing_text)
        message(STATUS "Vulkan blur engine: off, missing ${missing_text} (scripts/install_deps.sh)")
    else()
        set(ZEB_VULKAN_FOUND ON)
        message(STATUS "Vulkan blur engine: on (${ZEB_GLSLC})")
        add_library(Zeb::VulkanHeaders INTERFACE IMPORTED)
        set_target_properties(Zeb::VulkanHeaders PROPERTIES
            INTERFACE_INCLUDE_DIRECTORIES ${ZEB_VULKAN_INCLUDE_DIR})
    endif()
else()
    message(STATUS "Vulkan blur engine: off (ZEB_VULKAN=OFF)")
endif()

set(ZEB_SPV2CPP_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/spv2cpp_run.cmake)

function(zeb_spirv_to_cpp out_var shader symbol)
    get_filename_component(name "${shader}" NAME_WE)
    set(spv "${CMAKE_CURRENT_BINARY_DIR}/${name}.spv")
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}_spv.cc")
    add_custom_command(
        OUTPUT "${out}"
        COMMAND ${ZEB_GLSLC} --target-env=vulkan1.0 -O -Werror -o ${spv} ${shader}
        COMMAND ${ZEB_SPIRV_VAL} --target-env vulkan1.0 ${spv}
        COMMAND ${CMAKE_COMMAND} -DIN=${spv} -DOUT=${out} -DSYMBOL=${symbol}
                -P ${ZEB_SPV2CPP_SCRIPT}
        DEPENDS "${shader}" ${ZEB_SPV2CPP_SCRIPT}
        COMMENT "Compiling, checking and embedding the compute shader ${name}.comp"
        VERBATIM)
    set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
