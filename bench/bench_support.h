// Pieces shared by the benchmark programs: the 12 MP aloe scene and the resident-memory figures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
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

}  // namespace zeb::bench
