// Inputs shared by the engine tests: the real aloe photograph, its disparity, and the built-in
// diaphragm wrapped as the interface wraps it.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "engine/diaphragm.h"
#include "support/test_env.h"

namespace zeb::test {

inline const cv::Mat& aloePhoto() {
    static const cv::Mat photo = [] {
        cv::Mat m = cv::imread(dataFile("aloeL.jpg"), cv::IMREAD_COLOR);
        if (m.empty()) throw std::runtime_error("aloeL.jpg missing");
        return m;
    }();
    return photo;
}

inline const cv::Mat& aloeDisparity() {
    static const cv::Mat disparity = [] {
        cv::Mat m = cv::imread(dataFile("aloeGT.png"), cv::IMREAD_GRAYSCALE);
        if (m.empty()) throw std::runtime_error("aloeGT.png missing");
        return m;
    }();
    return disparity;
}

// The photograph and its disparity at the given sizes (area / nearest resampling).
inline cv::Mat aloePhotoAt(cv::Size size) {
    cv::Mat m;
    cv::resize(aloePhoto(), m, size, 0, 0, cv::INTER_AREA);
    return m;
}

inline cv::Mat aloeDepthAt(cv::Size size) {
    cv::Mat m;
    cv::resize(aloeDisparity(), m, size, 0, 0, cv::INTER_NEAREST);
    return m;
}

inline cv::Mat builtInDiaphragm() {
    return cv::Mat(kDiaphragmSize, kDiaphragmSize, CV_8UC1,
                   const_cast<unsigned char*>(g_diaphragmData));
}

}  // namespace zeb::test
