// zeb-refocus view: the photograph in a browser page, refocused where it is clicked.
#pragma once

#include <string>
#include <vector>

namespace zeb::tools {

// Runs `zeb-refocus view ARGS...` with the arguments after "view". Returns the program's exit
// code.
int runView(const std::vector<std::string>& args);

}  // namespace zeb::tools
