#include "program_run.h"

#include <sys/wait.h>

#include <cstdio>

namespace zeb::test {

std::string quoted(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ProgramRun runCommand(const std::string& command) {
    ProgramRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

ProgramRun runProgram(const std::vector<std::string>& args, const std::string& cwd) {
    std::string command =
        "cd " + quoted(cwd) + " && env -u OPENCV_IO_ENABLE_OPENEXR " + quoted(ZEB_TOOL_PATH);
    for (const std::string& a : args) command += " " + quoted(a);
    return runCommand(command);
}

}  // namespace zeb::test
