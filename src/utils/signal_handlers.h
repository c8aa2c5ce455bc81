// The host's signal handlers, kept across calls into a driver. An OpenCL or Vulkan driver built
// on LLVM (PoCL and lavapipe on a Linux host; some phone drivers too) installs LLVM's own handlers when it loads or
// compiles a kernel, for the signals of crashes and of termination, in place of those of the
// program that hosts the library: a JVM then loses its SIGQUIT thread dump and its handling of
// SIGSEGV, unless the JDK's libjsig was preloaded.
#pragma once

namespace zeb {

// Saves the handlers of those signals when made and, when destroyed, puts back every one that was
// replaced in between. Guards may overlap on several threads: the first saves, the last restores.
class KeptSignalHandlers {
  public:
    KeptSignalHandlers();
    ~KeptSignalHandlers();
    KeptSignalHandlers(const KeptSignalHandlers&) = delete;
    KeptSignalHandlers& operator=(const KeptSignalHandlers&) = delete;
};

}  // namespace zeb
