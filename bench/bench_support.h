// Pieces shared by the benchmark programs: the 12 MP aloe scene and the resident-memory figures.
#pragma once

#include <dirent.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/test_data.h"

namespace zeb::bench {

// The aloe photograph (enlarged bilinearly) in BGR and packed BGRA, with its depth map.
struct AloeScene {
    cv::Mat bgr;
    std::vector<uint8_t> bgra;
    cv::Mat depth;
};

inline AloeScene aloeScene(cv::Size photo, cv::Size depth) {
    AloeScene s;
    s.bgr = zeb::test::aloePhotoAt(photo, cv::INTER_LINEAR);
    s.depth = zeb::test::aloeDepthAt(depth);
    cv::Mat bgra;
    cv::cvtColor(s.bgr, bgra, cv::COLOR_BGR2BGRA);
    s.bgra.assign(bgra.datastart, bgra.dataend);
    return s;
}

// A field of /proc/self/status in bytes ("VmRSS:", "VmHWM:").
inline double statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) * 1024.0;
    }
    return 0.0;
}

// Lowers the peak resident size (VmHWM) to the current one.
inline void resetPeakMemory() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// Seconds the process's threads have run on a core and have waited in a run queue for one (the
// scheduler's statistics, /proc/self/task/*/schedstat); zeros where the system keeps none. The
// times of threads that ended are not counted.
struct ThreadTimes {
    double running = 0.0;
    double waiting = 0.0;
};

inline ThreadTimes threadTimes() {
    ThreadTimes times;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return times;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream stat(std::string("/proc/self/task/") + task->d_name + "/schedstat");
        double running = 0.0, waiting = 0.0;
        if (stat >> running >> waiting) {
            times.running += running * 1e-9;
            times.waiting += waiting * 1e-9;
        }
    }
    closedir(tasks);
    return times;
}

// Cores the process may run on (its CPU affinity, as `taskset -c` sets it).
inline int affinityCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    return sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
}

// For as long as it lives, the calling thread runs on the first core of its affinity alone and
// OpenCV's pool on that thread alone: one core's work inside a process that may use more.
class OnOneCore {
  public:
    OnOneCore() : m_threads(cv::getNumThreads()) {
        CPU_ZERO(&m_cores);
        sched_getaffinity(0, sizeof m_cores, &m_cores);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (CPU_ISSET(core, &m_cores)) {
                CPU_SET(core, &one);
                break;
            }
        }
        sched_setaffinity(0, sizeof one, &one);
        cv::setNumThreads(1);
    }
    ~OnOneCore() {
        cv::setNumThreads(m_threads);
        sched_setaffinity(0, sizeof m_cores, &m_cores);
    }
    OnOneCore(const OnOneCore&) = delete;
    OnOneCore& operator=(const OnOneCore&) = delete;

  private:
    cpu_set_t m_cores;
    int m_threads;
};

}  // namespace zeb::bench
