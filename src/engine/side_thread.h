// A thread of the engine's own that runs one piece of work beside the caller's. It is made at the
// first use and kept for the engine's life, waiting on a condition variable while idle, so that
// no call makes a thread (nor, with it, the allocator's arena of a thread that comes and goes).
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace zeb {

class SideThread {
  public:
    SideThread() = default;
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;
    ~SideThread();

    // Runs `side` on the thread while `here` runs on the caller's, and returns once both are done
    // (both on the caller's thread, one after the other, when no thread can be made). Rethrows
    // what `here` threw, else what `side` threw.
    void runBeside(const std::function<void()>& side, const std::function<void()>& here);

  private:
    void loop();
    // Waits for the side work and returns what it threw.
    std::exception_ptr finish();

    std::mutex m_lock;
    std::condition_variable m_changed;
    const std::function<void()>* m_work = nullptr;  // set while the side work is due or running
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::thread m_thread;
};

}  // namespace zeb
