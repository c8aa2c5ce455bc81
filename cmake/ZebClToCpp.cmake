# zeb_cl_to_cpp(<out_var> <kernel.cl> <symbol>)
# Turns an OpenCL C source file into a C++ file that defines `const char <symbol>[]` holding the
# kernel text, regenerated whenever the .cl file changes. The .cc file's path goes into <out_var>.
set(ZEB_CL2CPP_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/cl2cpp_run.cmake)

function(zeb_cl_to_cpp out_var cl_file symbol)
    get_filename_component(name "${cl_file}" NAME_WE)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}_cl.cc")
    add_custom_command(
        OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -DIN=${cl_file} -DOUT=${out} -DSYMBOL=${symbol}
                -P ${ZEB_CL2CPP_SCRIPT}
        DEPENDS "${cl_file}" ${ZEB_CL2CPP_SCRIPT}
        COMMENT "Embedding OpenCL program ${name}.cl"
        VERBATIM)
    set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
