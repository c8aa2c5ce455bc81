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

# zeb_embed_text(<out_var> <file> <symbol>)
# The same for any text file (a page, a script, a style sheet) the program carries inside it:
# `const char <symbol>[]` in <file name>.cc, with the file's extension kept in the name.
function(zeb_embed_text out_var text_file symbol)
    get_filename_component(name "${text_file}" NAME)
    string(REPLACE "." "_" name "${name}")
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.cc")
    add_custom_command(
        OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -DIN=${text_file} -DOUT=${out} -DSYMBOL=${symbol}
                -P ${ZEB_CL2CPP_SCRIPT}
        DEPENDS "${text_file}" ${ZEB_CL2CPP_SCRIPT}
        COMMENT "Embedding ${name}"
        VERBATIM)
    set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
