// Messages of zeb-refocus: progress on standard output (silenced by --quiet), errors and the
// program's warnings on standard error, each one line prefixed with the program's name.
#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace zeb::tools {

constexpr char kProgramName[] = "zeb-refocus";

// --quiet: no progress lines.
void setQuiet(bool quiet);
bool quiet();

// printf to standard output unless quiet.
void progress(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "zeb-refocus: <message>" on standard error.
void fail(const std::string& message);

// "zeb-refocus: warning: <message>" on standard error: a guess the program made, or input it
// accepted that may not render as meant.
void warn(const std::string& message);

// "zeb-refocus: <message>" on standard error, for what the program did to an input (a scale, a
// rotation) that the user should know of; silenced by --quiet like progress.
void note(const std::string& message);

std::string sizeText(cv::Size s);

}  // namespace zeb::tools
