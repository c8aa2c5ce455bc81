# Script mode helper of ZebClToCpp.cmake: IN, OUT and SYMBOL are passed with -D.
file(READ "${IN}" text)
# A raw string literal keeps the text readable in the generated file; the delimiter occurs in
# neither OpenCL C nor the viewer's page.
set(content "// Generated from ${IN}; edit that file instead.\n")
string(APPEND content "extern const char ${SYMBOL}[];\n")
string(APPEND content "const char ${SYMBOL}[] = R\"zebcl(${text})zebcl\";\n")
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
    if(old STREQUAL content)
        return()
    endif()
endif()
file(WRITE "${OUT}" "${content}")
