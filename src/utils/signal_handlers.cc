#include "utils/signal_handlers.h"

#include <signal.h>

#include <cstring>
#include <mutex>

namespace zeb {
namespace {

// The signals LLVM takes over (its interrupt and kill signals) and PoCL's SIGFPE.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL,  SIGQUIT, SIGTERM, SIGINT,  SIGHUP,  SIGUSR1,
                            SIGUSR2, SIGFPE, SIGABRT, SIGTRAP, SIGSYS,  SIGXCPU, SIGXFSZ, SIGPIPE};
constexpr int kCount = sizeof(kSignals) / sizeof(kSignals[0]);

std::mutex g_lock;
int g_depth = 0;
struct sigaction g_saved[kCount];

bool sameHandler(const struct sigaction& a, const struct sigaction& b) {
    const bool info = (a.sa_flags & SA_SIGINFO) != 0;
    if (info != ((b.sa_flags & SA_SIGINFO) != 0)) return false;
    return info ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

}  // namespace

KeptSignalHandlers::KeptSignalHandlers() {
    const std::lock_guard<std::mutex> lock(g_lock);
    if (g_depth++ > 0) return;
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], nullptr, &g_saved[i]);
}

KeptSignalHandlers::~KeptSignalHandlers() {
    const std::lock_guard<std::mutex> lock(g_lock);
    if (--g_depth > 0) return;
    for (int i = 0; i < kCount; ++i) {
        struct sigaction now;
        if (sigaction(kSignals[i], nullptr, &now) == 0 && !sameHandler(now, g_saved[i])) {
            sigaction(kSignals[i], &g_saved[i], nullptr);
        }
    }
}

}  // namespace zeb
