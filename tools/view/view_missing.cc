// zeb-refocus view where the build had no HTTP server library.
#include <cstdio>

#include "tool_options.h"
#include "view_command.h"

namespace zeb::tools {

int runView(const std::vector<std::string>&) {
    std::fprintf(stderr,
                 "zeb-refocus: this build has no viewer (it needs cpp-httplib: "
                 "scripts/install_deps.sh installs it)\n");
    return kExitFailure;
}

}  // namespace zeb::tools
