// The benchmarks' real inputs: Debian's aloe photograph and its disparity, resampled to the
// phone's sizes.
#pragma once

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace zeb::bench {

// Folder of aloeL.jpg and aloeGT.png.
inline std::string dataFile(const char* name) {
    return std::string(ZEB_BENCH_DATA_DIR) + "/" + name;
}

// The photograph enlarged (bilinear) to `size`, 8-bit BGR.
inline cv::Mat aloePhoto(cv::Size size) {
    cv::Mat out;
    cv::resize(cv::imread(dataFile("aloeL.jpg")), out, size, 0, 0, cv::INTER_LINEAR);
    return out;
}

// The disparity resampled (nearest) to `size`, 8-bit single channel.
inline cv::Mat aloeDisparity(cv::Size size) {
    cv::Mat out;
    cv::resize(cv::imread(dataFile("aloeGT.png"), cv::IMREAD_GRAYSCALE), out, size, 0, 0,
               cv::INTER_NEAREST);
    return out;
}

}  // namespace zeb::bench
