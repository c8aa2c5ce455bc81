# zeb_warnings(<target>): the project's warning set, errors in CI (ZEB_WERROR).
function(zeb_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(ZEB_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
