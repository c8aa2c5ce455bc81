#include "console.h"

#include <cstdarg>
#include <cstdio>

namespace zeb::tools {

namespace {
bool g_quiet = false;
}  // namespace

void setQuiet(bool quiet) { g_quiet = quiet; }
bool quiet() { return g_quiet; }

void progress(const char* format, ...) {
    if (g_quiet) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void fail(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgramName, message.c_str());
}

void warn(const std::string& message) { fail("warning: " + message); }

void note(const std::string& message) {
    if (!g_quiet) fail(message);
}

std::string sizeText(cv::Size s) {
    return std::to_string(s.width) + " x " + std::to_string(s.height);
}

}  // namespace zeb::tools
