// zeb-refocus run as a real subprocess by the program's tests.
#pragma once

#include <string>
#include <vector>

namespace zeb::test {

struct ProgramRun {
    int status = -1;     // exit status
    std::string output;  // standard output and error together
};

// The argument quoted for the shell.
std::string quoted(const std::string& arg);

// Runs zeb-refocus with `args` in the folder `cwd`.
ProgramRun runProgram(const std::vector<std::string>& args, const std::string& cwd = ".");

// Runs a shell command line; its output is standard output and error together.
ProgramRun runCommand(const std::string& command);

}  // namespace zeb::test
