// The library's log lines as zeb-refocus shows them. The engine writes its progress at error level
// on every call, which would drown the program's own output, so the program installs its own
// liblog logger: quiet by default, keeping the error lines of the call in progress so that a
// refused call can be explained; with --verbose every line goes on to standard error as liblog
// writes it.
#pragma once

#include <string>

namespace zeb::tools {

// Routes the process's log lines through the program. Call once, before the first library call.
void installLibraryLog(bool verbose);

// Forgets the error lines kept so far; call before a library call whose failure is to be
// explained.
void beginLibraryCall();

// Prints "zeb-refocus: <what>" and below it the library's error lines of the call (without the
// engine's progress lines), unless --verbose has shown every line already.
void reportLibraryFailure(const std::string& what);

}  // namespace zeb::tools
