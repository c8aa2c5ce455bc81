# Script mode helper of ZebClToCpp.cmake: IN, OUT and SYMBOL are passed with -D.
file(READ "${IN}" text)
# A raw string literal keeps the text readable in the generated file; the delimiter occurs in
# neither OpenCL C nor the viewer's page.
set(content "// Generated from ${IN}; edit that file instead.\n")
string(APPEND content "extern const char ${SYMBOL}[];\n")
string(APPEND content "const char ${SYMBOL}[] = R\"zebcl(${text})zebcl\";\n")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
zeb_write_if_changed("${OUT}" "${content}")
