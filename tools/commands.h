// The commands of zeb-refocus. `zeb-refocus NAME ARGS...` runs the subcommand NAME (the table in
// zeb_refocus_tool.cc); every other call renders photographs from files. A command gets its
// parsed options, with the library's log routed and the properties set, and returns the exit
// code (kExitOk, kExitFailure, kExitUsage).
#pragma once

#include <string>
#include <vector>

#include "tool_options.h"

namespace zeb::tools {

// Renders the photographs of the options, with their depth maps (given, extracted, or matched
// from a stereo pair).
int runRender(const ToolOptions& options);

// The built-in scene into options.outDir.
int runDemo(const ToolOptions& options);

// A subcommand that parses its own arguments: `args` are those after its name. It reports its
// errors itself; main() has installed nothing for it.
using SubcommandMain = int (*)(const std::vector<std::string>& args);

struct Subcommand {
    const char* name;
    const char* summary;  // one line of the usage text
    SubcommandMain run;   // null: parsed with the common options and run by `command`
    Command command;
};

// Every subcommand, for the dispatch and the usage text.
const std::vector<Subcommand>& subcommands();

}  // namespace zeb::tools
