# zeb_write_if_changed(<file> <content>): writes the file unless it already holds the content, so
# that a generated source keeps its time stamp and nothing that includes it is rebuilt.
function(zeb_write_if_changed file content)
    if(EXISTS "${file}")
        file(READ "${file}" old)
        if(old STREQUAL content)
            return()
        endif()
    endif()
    file(WRITE "${file}" "${content}")
endfunction()
