// Debug dumps of the refocus inputs, written while "sys.zeb.refocus.dump" reads 1. The three
// files of one photograph share the time stamp of its input dump, which each engine keeps.
#pragma once

#include <ctime>
#include <opencv2/core.hpp>

namespace zeb {

class InputDump {
  public:
    // `clock` gives the time of an input dump.
    explicit InputDump(std::time_t (*clock)() = [] { return std::time(nullptr); })
        : m_clock(clock) {}

    // Writes REFOCUS_<time>_main_dump.jpg (the BGR source) and REFOCUS_<time>_disp_dump.jpg (the
    // depth map) into the dump directory and keeps the time. The matrices are not changed.
    void inputs(const cv::Mat& bgr, const cv::Mat& depth);

    // Writes REFOCUS_<time>_main_org_dump.jpg with the time of the last input dump; does nothing
    // before the first one.
    void saveSource(const cv::Mat& bgr);

  private:
    std::time_t (*m_clock)();
    bool m_haveTime = false;
    std::tm m_time{};
};

}  // namespace zeb
